#pragma once

// This PC on the network: its addresses and its name.

#include <string>
#include <vector>

namespace server {

// One network adapter that is up, as the system describes it.
struct Adapter {
    std::vector<std::string> ipv4;  // dotted, in the system's order
    bool defaultRoute = false;      // the default route leaves through it
    bool isVirtual = false;         // a bridge, tunnel or virtual machine's adapter
};

// The adapters that are up, loopback left out (IPv4-mapped IPv6 addresses
// turned into IPv4).
std::vector<Adapter> GetAdapters();

// The addresses a phone on the LAN can use, best first: those of the
// adapters the default route leaves through, then of other real adapters,
// then of virtual ones. Link-local addresses (169.254/16), given by no
// network, come only when there is nothing else.
std::vector<std::string> OrderAddresses(const std::vector<Adapter>& adapters);

// OrderAddresses of GetAdapters, asked afresh at each call so that it follows
// the network as it changes.
std::vector<std::string> GetLocalIPs();

// The machine's own host name ("" when unknown).
std::string GetHostName();

}  // namespace server
