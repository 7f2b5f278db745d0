// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
// clang-format on

#include <cstring>
#include <vector>

#include "base/utf16.h"
#include "server/netif.h"

namespace server {

std::vector<Adapter> GetAdapters() {
    std::vector<Adapter> out;
    // 16 KiB is a first guess. On ERROR_BUFFER_OVERFLOW the call writes the size it needs into
    // size, so the next attempt resizes to that size.
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    // The list can grow between the two calls; try a few times.
    for (int attempt = 0; attempt < 3 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        rc = GetAdaptersAddresses(AF_UNSPEC,
                                  GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                                      GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_INCLUDE_GATEWAYS,
                                  nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()),
                                  &size);
    }
    // After three overflows, or any other error such as no adapters at all, an empty list is
    // returned.
    if (rc != NO_ERROR) return out;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr;
         a = a->Next) {
        // Only adapters whose operational status is up are taken, and software loopback is
        // skipped.
        if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
        Adapter adapter;
        // An adapter with a gateway is where the default route leaves.
        adapter.defaultRoute = a->FirstGatewayAddress != nullptr;
        // Only tunnel and proprietary-virtual interface types count as virtual. Every other type
        // counts as a real adapter.
        adapter.isVirtual = a->IfType == IF_TYPE_TUNNEL || a->IfType == IF_TYPE_PROP_VIRTUAL;
        for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
            const sockaddr* sa = u->Address.lpSockaddr;
            in_addr v4{};
            if (sa->sa_family == AF_INET) {
                v4 = reinterpret_cast<const sockaddr_in*>(sa)->sin_addr;
            } else if (sa->sa_family == AF_INET6) {
                const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
                static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
                // kMapped is the ::ffff:0:0/96 prefix. Any other IPv6 address is skipped.
                if (std::memcmp(v6.s6_addr, kMapped, 12) != 0) continue;
                std::memcpy(&v4, &v6.s6_addr[12], 4);
            } else {
                continue;
            }
            // Any 127.x.x.x address is dropped, whatever the adapter's type.
            if ((ntohl(v4.s_addr) >> 24) == 127) continue;
            char text[INET_ADDRSTRLEN];
            if (inet_ntop(AF_INET, &v4, text, sizeof text) != nullptr) {
                adapter.ipv4.emplace_back(text);
            }
        }
        // An adapter left with no usable IPv4 address is not reported.
        if (!adapter.ipv4.empty()) out.push_back(std::move(adapter));
    }
    return out;
}

std::string GetHostName() {
    wchar_t name[256];
    DWORD size = 256;
    // size goes in as the buffer's capacity in characters. It comes back as the name's length
    // without the terminating null, so the view covers exactly the name.
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return "";
    return base::Narrow(std::wstring_view(name, size));
}

}  // namespace server
