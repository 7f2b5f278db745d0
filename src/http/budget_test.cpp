#include "http/budget.h"

#include <gtest/gtest.h>

#include <vector>

namespace http {
namespace {

TEST(ClientKey, IPv4ItselfIPv6ByItsSlash64) {
    struct Row {
        const char* address;
        const char* key;
    } rows[] = {
        {"192.168.1.20", "192.168.1.20"},
        {"::ffff:192.168.1.20", "192.168.1.20"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:DB8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:0db8:0001:0002:0:0:0:7", "2001:db8:1:2::/64"},
        {"fe80::1", "fe80:0:0:0::/64"},
        {"::1", "0:0:0:0::/64"},
        {"2001:db8::", "2001:db8:0:0::/64"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.address);
        EXPECT_EQ(ClientKey(row.address), row.key);
    }
    EXPECT_NE(ClientKey("2001:db8:1:2::1"), ClientKey("2001:db8:1:3::1"));
}

// Records which connections the budget closed.
struct Closed {
    std::vector<int> ids;
    std::function<void()> closer(int id) {
        return [this, id] { ids.push_back(id); };
    }
};

TEST(ConnectionBudget, ClientAtItsCapLosesItsOwnOldestStaleConnection) {
    ConnectionBudget budget(100, 2);
    Closed closed;
    using V = ConnectionBudget::Verdict;
    EXPECT_EQ(budget.Admit(1, "a", closed.closer(1)), V::kAdmitted);
    EXPECT_EQ(budget.Admit(2, "a", closed.closer(2)), V::kAdmitted);
    EXPECT_EQ(budget.Admit(3, "b", closed.closer(3)), V::kAdmitted);
    // Both of a's connections still wait for a header: the older one goes.
    EXPECT_EQ(budget.Admit(4, "a", closed.closer(4)), V::kAdmitted);
    EXPECT_EQ(closed.ids, std::vector<int>{1});
    EXPECT_EQ(budget.Open(), 3u);
    // Once a's connections are both serving requests, a new one is refused.
    budget.SetIdle(2, true);
    budget.SetIdle(2, false);
    budget.SetIdle(4, true);
    budget.SetIdle(4, false);
    EXPECT_EQ(budget.Admit(5, "a", closed.closer(5)), V::kRefused);
    EXPECT_EQ(closed.ids, std::vector<int>{1});
    // An idle one makes room again; a release frees the count.
    budget.SetIdle(2, true);
    EXPECT_EQ(budget.Admit(6, "a", closed.closer(6)), V::kAdmitted);
    EXPECT_EQ(closed.ids, (std::vector<int>{1, 2}));
    EXPECT_TRUE(budget.Release(1));
    EXPECT_TRUE(budget.Release(2));
    EXPECT_EQ(budget.Open(), 3u);
    EXPECT_FALSE(budget.Release(99));
}

TEST(ConnectionBudget, AtTheTotalCapTheOldestIdleConnectionGoes) {
    ConnectionBudget budget(3, 3);
    Closed closed;
    using V = ConnectionBudget::Verdict;
    EXPECT_EQ(budget.Admit(1, "a", closed.closer(1)), V::kAdmitted);
    EXPECT_EQ(budget.Admit(2, "b", closed.closer(2)), V::kAdmitted);
    EXPECT_EQ(budget.Admit(3, "c", closed.closer(3)), V::kAdmitted);
    // Nobody idle: the new connection must wait, and is not counted.
    EXPECT_EQ(budget.Admit(4, "d", closed.closer(4)), V::kFull);
    EXPECT_EQ(budget.Open(), 3u);
    budget.SetIdle(3, true);
    budget.SetIdle(2, true);
    EXPECT_EQ(budget.Admit(4, "d", closed.closer(4)), V::kAdmitted);
    EXPECT_EQ(closed.ids, std::vector<int>{3});
    EXPECT_EQ(budget.Admit(5, "e", closed.closer(5)), V::kAdmitted);
    EXPECT_EQ(closed.ids, (std::vector<int>{3, 2}));
    // A connection closed for room is closed once, however often it is
    // picked up again.
    budget.SetIdle(3, true);
    EXPECT_EQ(budget.Admit(6, "f", closed.closer(6)), V::kFull);
    EXPECT_EQ(closed.ids, (std::vector<int>{3, 2}));
}

}  // namespace
}  // namespace http
