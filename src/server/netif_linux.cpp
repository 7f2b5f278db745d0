#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>

#include "server/netif.h"

namespace server {

std::vector<std::string> GetLocalIPs() {
    std::vector<std::string> ips;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return ips;
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || !(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) {
            continue;
        }
        in_addr v4{};
        if (a->ifa_addr->sa_family == AF_INET) {
            v4 = reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr;
        } else if (a->ifa_addr->sa_family == AF_INET6) {
            const in6_addr& v6 = reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr;
            if (!IN6_IS_ADDR_V4MAPPED(&v6)) continue;
            std::memcpy(&v4, &v6.s6_addr[12], 4);
        } else {
            continue;
        }
        if ((ntohl(v4.s_addr) >> 24) == 127) continue;
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &v4, text, sizeof text) != nullptr) ips.emplace_back(text);
    }
    freeifaddrs(list);
    return ips;
}

std::string GetHostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

}  // namespace server
