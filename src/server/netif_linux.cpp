/*
 * Gathers the network adapters that are up, except loopback, with their IPv4 addresses. It takes
 * both plain IPv4 addresses and ones carried in IPv4-mapped IPv6 form, and groups them by
 * interface name in the order each name first appears in the getifaddrs list. Once that list is
 * freed, each adapter is checked against /proc/net/route for the default route. It counts as
 * virtual when its sysfs device path lies under the kernel's virtual devices. GetHostName asks
 * gethostname.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "server/netif.h"

namespace server {
namespace {

// The interfaces the default IPv4 route leaves through (/proc/net/route:
// destination and mask 0, the route up).
std::set<std::string> defaultRouteInterfaces() {
    std::set<std::string> out;
    std::ifstream in("/proc/net/route");
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, mask;
        unsigned flags = 0;
        int refs = 0, use = 0, metric = 0;
        // Fields are read in /proc/net/route column order, with Flags parsed as hex and Mask as
        // the eighth field. Destination and mask stay as hex text, so the default route is matched
        // by comparing strings.
        if (!(fields >> name >> destination >> gateway >> std::hex >> flags >> std::dec >> refs >>
              use >> metric >> mask)) {
            // A short or malformed line, such as the column header if it were read here, is
            // skipped and does not end the scan.
            continue;
        }
        // Metrics are not compared, so every interface that carries an up default route goes into
        // the set.
        if (destination == "00000000" && mask == "00000000" && (flags & RTF_UP)) out.insert(name);
    }
    return out;
}

// Bridges, tunnels and the adapters of containers and virtual machines are
// devices the kernel makes itself, with no hardware behind them.
bool isVirtual(const std::string& name) {
    std::error_code ec;
    // canonical follows the /sys/class/net link to the device's real path. If that fails, for
    // example because the interface has gone, ec is set and the adapter counts as real.
    const auto device = std::filesystem::canonical("/sys/class/net/" + name, ec);
    return !ec && device.string().find("/devices/virtual/") != std::string::npos;
}

}  // namespace

std::vector<Adapter> GetAdapters() {
    std::vector<std::string> order;
    std::map<std::string, Adapter> byName;
    ifaddrs* list = nullptr;
    // If getifaddrs fails, no adapters at all are reported.
    if (getifaddrs(&list) != 0) return {};
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || !(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) {
            continue;
        }
        in_addr v4{};
        if (a->ifa_addr->sa_family == AF_INET) {
            v4 = reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr;
        } else if (a->ifa_addr->sa_family == AF_INET6) {
            const in6_addr& v6 = reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr;
            // Only ::ffff:a.b.c.d addresses are used. An interface whose only addresses are other
            // IPv6 ones yields no adapter.
            if (!IN6_IS_ADDR_V4MAPPED(&v6)) continue;
            std::memcpy(&v4, &v6.s6_addr[12], 4);
        } else {
            continue;
        }
        if ((ntohl(v4.s_addr) >> 24) == 127) continue;
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &v4, text, sizeof text) == nullptr) continue;
        const std::string name = a->ifa_name ? a->ifa_name : "";
        // getifaddrs gives one entry per address, so a name can come back many times. order keeps
        // the name's first position, and byName appends its addresses in listing order.
        if (!byName.contains(name)) order.push_back(name);
        byName[name].ipv4.emplace_back(text);
    }
    // The list is freed before the route and sysfs lookups, which need only the names.
    freeifaddrs(list);
    const std::set<std::string> routed = defaultRouteInterfaces();
    std::vector<Adapter> out;
    for (const std::string& name : order) {
        // Moving out of byName is harmless because each name occurs once in order.
        Adapter a = std::move(byName[name]);
        a.defaultRoute = routed.contains(name);
        a.isVirtual = isVirtual(name);
        out.push_back(std::move(a));
    }
    return out;
}

std::string GetHostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

}  // namespace server
