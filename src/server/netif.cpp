// Which of this PC's addresses to show, best first.

#include "server/netif.h"

#include <algorithm>

namespace server {
namespace {

bool linkLocal(const std::string& ip) { return ip.starts_with("169.254."); }

}  // namespace

std::vector<std::string> OrderAddresses(const std::vector<Adapter>& adapters) {
    // Ranks: 0 the default route's, 1 other real adapters', 2 virtual ones',
    // 3 link-local; the system's order within a rank.
    std::vector<std::pair<int, std::string>> ranked;
    for (const Adapter& a : adapters) {
        const int rank = a.defaultRoute ? 0 : a.isVirtual ? 2 : 1;
        for (const std::string& ip : a.ipv4) {
            if (std::ranges::none_of(ranked, [&](const auto& r) { return r.second == ip; })) {
                ranked.emplace_back(linkLocal(ip) ? 3 : rank, ip);
            }
        }
    }
    std::ranges::stable_sort(ranked, {}, &std::pair<int, std::string>::first);
    const bool onlyLinkLocal =
        std::ranges::all_of(ranked, [](const auto& r) { return r.first == 3; });
    std::vector<std::string> out;
    for (auto& [rank, ip] : ranked) {
        if (rank < 3 || onlyLinkLocal) out.push_back(std::move(ip));
    }
    return out;
}

std::vector<std::string> GetLocalIPs() { return OrderAddresses(GetAdapters()); }

}  // namespace server
