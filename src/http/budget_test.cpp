#include "http/budget.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace http {
namespace {

TEST(PeerOf, IPv4ItselfIPv6ByAddressAndSlash64) {
    struct Row {
        const char* address;
        const char* key;
        const char* network;
    } rows[] = {
        {"192.168.1.20", "192.168.1.20", ""},
        {"::ffff:192.168.1.20", "192.168.1.20", ""},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2:aaaa:bbbb:cccc:dddd",
         "2001:db8:1:2::/64"},
        {"2001:DB8:1:2::1", "2001:db8:1:2:0:0:0:1", "2001:db8:1:2::/64"},
        {"2001:0db8:0001:0002:0:0:0:1", "2001:db8:1:2:0:0:0:1", "2001:db8:1:2::/64"},
        {"fe80::1%eth0", "fe80:0:0:0:0:0:0:1%eth0", "fe80:0:0:0::/64%eth0"},
        {"::1", "0:0:0:0:0:0:0:1", "0:0:0:0::/64"},
        {"2001:db8::", "2001:db8:0:0:0:0:0:0", "2001:db8:0:0::/64"},
        {"64:ff9b::192.0.2.1", "64:ff9b:0:0:0:0:c000:201", "64:ff9b:0:0::/64"},
        // Not addresses: counted as they stand, with no /64.
        {"1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7:8:9", ""},
        {"1::2::3", "1::2::3", ""},
        {"12345::1", "12345::1", ""},
        {"1:2:", "1:2:", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.address);
        EXPECT_EQ(PeerOf(row.address), (Peer{row.key, row.network}));
    }
}

TEST(ConnectionCap, LeavesTwoDescriptorsPerConnectionAfterTheReserve) {
    struct Row {
        std::size_t configured;
        std::optional<std::size_t> descriptors;
        std::size_t cap;
    } rows[] = {
        {1000, std::nullopt, 1000},
        {1000, 1 << 20, 1000},
        {1000, 4096, 1000},
        {1000, 1024, (1024 - kReservedDescriptors) / 2},
        {1000, 256, 64},  // a tiny limit keeps half for connections
        {1000, 1, 1},
        {0, 4096, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.descriptors.value_or(0));
        EXPECT_EQ(ConnectionCap(row.configured, row.descriptors), row.cap);
    }
}

// Records which connections the budget closed.
struct Closed {
    std::vector<int> ids;
    std::function<void()> closer(int id) {
        return [this, id] { ids.push_back(id); };
    }
};

using V = ConnectionBudget::Verdict;
using Phase = ConnectionBudget::Phase;

// Takes connection `id` through a request to `phase`.
void serve(ConnectionBudget& budget, ConnectionBudget::Id id, Phase phase) {
    budget.SetPhase(id, Phase::kServing);
    budget.SetPhase(id, phase);
}

TEST(ConnectionBudget, AddressAtItsCapLosesItsOwnOldestConnectionShortOfAHeaderFirst) {
    ConnectionBudget budget(100, 3);
    Closed closed;
    const Peer a = PeerOf("10.0.0.1"), b = PeerOf("10.0.0.2");
    EXPECT_EQ(budget.Admit(1, a, closed.closer(1)), V::kAdmitted);
    EXPECT_EQ(budget.Admit(2, a, closed.closer(2)), V::kAdmitted);
    EXPECT_EQ(budget.Admit(3, a, closed.closer(3)), V::kAdmitted);
    EXPECT_EQ(budget.Admit(4, b, closed.closer(4)), V::kAdmitted);
    serve(budget, 1, Phase::kIdle);
    serve(budget, 2, Phase::kServing);
    // 3 still waits for its header: it goes before the older idle 1.
    EXPECT_EQ(budget.Admit(5, a, closed.closer(5)), V::kAdmitted);
    EXPECT_EQ(closed.ids, std::vector<int>{3});
    EXPECT_EQ(budget.Admit(6, a, closed.closer(6)), V::kAdmitted);
    EXPECT_EQ(closed.ids, (std::vector<int>{3, 5}));
    // Then the idle one; once all of a's serve, a new one is refused.
    serve(budget, 6, Phase::kServing);
    EXPECT_EQ(budget.Admit(7, a, closed.closer(7)), V::kAdmitted);
    EXPECT_EQ(closed.ids, (std::vector<int>{3, 5, 1}));
    serve(budget, 7, Phase::kServing);
    EXPECT_EQ(budget.Admit(8, a, closed.closer(8)), V::kRefused);
    EXPECT_EQ(closed.ids, (std::vector<int>{3, 5, 1}));
    EXPECT_EQ(budget.Open(), 4u);
    // A release frees the count; a connection closed for room is released
    // too but no longer counted.
    EXPECT_TRUE(budget.Release(2));
    EXPECT_TRUE(budget.Release(3));
    EXPECT_EQ(budget.Open(), 3u);
    EXPECT_FALSE(budget.Release(99));
    EXPECT_EQ(budget.Admit(8, a, closed.closer(8)), V::kAdmitted);
}

TEST(ConnectionBudget, AtTheTotalCapConnectionsShortOfAHeaderGoBeforeIdleOnes) {
    ConnectionBudget budget(4, 4);
    Closed closed;
    for (int id = 1; id <= 4; ++id) {
        EXPECT_EQ(budget.Admit(id, PeerOf("10.0.0." + std::to_string(id)), closed.closer(id)),
                  V::kAdmitted);
    }
    serve(budget, 1, Phase::kIdle);
    serve(budget, 2, Phase::kServing);
    // 4 began a second request after 3 began its first: 3 is older.
    serve(budget, 4, Phase::kHeader);
    const Peer e = PeerOf("10.0.0.5");
    EXPECT_EQ(budget.Admit(5, e, closed.closer(5)), V::kAdmitted);
    EXPECT_EQ(budget.Admit(6, e, closed.closer(6)), V::kAdmitted);
    EXPECT_EQ(closed.ids, (std::vector<int>{3, 4}));
    serve(budget, 5, Phase::kServing);
    serve(budget, 6, Phase::kServing);
    EXPECT_EQ(budget.Admit(7, e, closed.closer(7)), V::kAdmitted);
    EXPECT_EQ(closed.ids, (std::vector<int>{3, 4, 1}));
    // Every connection serves: the new one must wait, and is not counted.
    serve(budget, 7, Phase::kServing);
    EXPECT_EQ(budget.Admit(8, e, closed.closer(8)), V::kFull);
    EXPECT_EQ(budget.Open(), 4u);
    // A connection closed for room is closed once, whatever it reports later.
    budget.SetPhase(1, Phase::kIdle);
    EXPECT_EQ(budget.Admit(8, e, closed.closer(8)), V::kFull);
    EXPECT_EQ(closed.ids, (std::vector<int>{3, 4, 1}));
}

TEST(ConnectionBudget, AddressesOfOneSlash64HaveTheirOwnCapsAndShareFourTimesOne) {
    ConnectionBudget budget(100, 2);
    Closed closed;
    auto address = [](int n) { return PeerOf("2001:db8:1:2::" + std::to_string(n)); };
    int id = 0;
    // Four addresses of the /64 fill their own caps and the /64's together.
    for (int n = 1; n <= 4; ++n) {
        for (int i = 0; i < 2; ++i) {
            ++id;
            EXPECT_EQ(budget.Admit(id, address(n), closed.closer(id)), V::kAdmitted);
            serve(budget, id, Phase::kServing);
        }
    }
    // Another /64 is another client.
    EXPECT_EQ(budget.Admit(100, PeerOf("2001:db8:1:3::1"), closed.closer(100)), V::kAdmitted);
    // A fifth address of the full /64: nothing of the /64 can go, so it is refused.
    EXPECT_EQ(budget.Admit(101, address(5), closed.closer(101)), V::kRefused);
    // Once one of them is idle, the /64 makes room with it.
    budget.SetPhase(3, Phase::kIdle);
    EXPECT_EQ(budget.Admit(101, address(5), closed.closer(101)), V::kAdmitted);
    EXPECT_EQ(closed.ids, std::vector<int>{3});
    EXPECT_EQ(budget.Open(), 9u);
}

}  // namespace
}  // namespace http
