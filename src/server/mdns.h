#pragma once

// The server announced on the local network by multicast DNS, as a DNS-SD
// service of type "_http._tcp" (TXT "path=/"), so that phones and computers
// find it by name: "http://<computer>.local:<port>". Linux goes through the
// Avahi daemon on the system bus, Windows 10 and later through its own
// responder; where neither is there the program serves on without a name.

#include <functional>
#include <string>
#include <string_view>

namespace server {

// Called once, on any thread, with the ".local" host name the service is
// announced under once the announcement is in place, or with "" when none
// can be made.
using OnAnnounced = std::function<void(std::string host)>;

// Starts announcing an HTTP service at `port` named "<title> on <computer>"
// (another name when that one is taken on the network) and returns at once;
// the work runs on a thread of its own, never on the serving path. The
// announcement lasts for the life of the process. Call once.
void Announce(int port, std::string_view title, OnAnnounced onAnnounced);

// "<title> on <the first label of host>".
std::string ServiceName(std::string_view title, std::string_view host);

}  // namespace server
