#pragma once

// This PC on the network: its addresses and its name.

#include <string>
#include <vector>

namespace server {

// The usable IPv4 addresses of the PC: interfaces that are up and not
// loopback, in the system's order, IPv4-mapped IPv6 turned into IPv4.
std::vector<std::string> GetLocalIPs();

// The machine's own host name ("" when unknown).
std::string GetHostName();

}  // namespace server
