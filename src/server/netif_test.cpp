/*
 * One table-driven test of OrderAddresses. It uses four fixed adapters: one with only a link-local
 * address, a plain LAN adapter, a routed adapter with two addresses and a virtual bridge. Each
 * case's name states the rule it checks and is printed when the result differs.
 */
#include "server/netif.h"

#include <gtest/gtest.h>

namespace server {
namespace {

TEST(OrderAddresses, TheDefaultRouteFirstLinkLocalOnlyWhenAlone) {
    const Adapter linkLocal{{"169.254.77.7"}, false, false};
    const Adapter lan{{"10.77.0.5"}, false, false};
    const Adapter routedLan{{"192.168.1.20", "192.168.1.21"}, true, false};
    const Adapter bridge{{"172.17.0.1"}, false, true};
    struct Case {
        const char* name;
        std::vector<Adapter> adapters;
        std::vector<std::string> want;
    };
    // These cases also pin down three rules. A link-local address is dropped even when it comes
    // first. A routed adapter keeps both its addresses in their own order. An address found on two
    // adapters appears once.
    const Case cases[] = {
        {"no network", {}, {}},
        {"only link-local: better than nothing", {linkLocal}, {"169.254.77.7"}},
        {"link-local first in the system's order", {linkLocal, lan}, {"10.77.0.5"}},
        {"the default route's adapter before the others",
         {bridge, lan, routedLan},
         {"192.168.1.20", "192.168.1.21", "10.77.0.5", "172.17.0.1"}},
        {"a virtual adapter after a real one without the route",
         {bridge, lan},
         {"10.77.0.5", "172.17.0.1"}},
        {"a link-local address of the routed adapter still goes",
         {Adapter{{"169.254.1.1", "10.0.0.9"}, true, false}},
         {"10.0.0.9"}},
        {"an address on two adapters once", {lan, lan}, {"10.77.0.5"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OrderAddresses(c.adapters), c.want) << c.name;
    }
}

}  // namespace
}  // namespace server
