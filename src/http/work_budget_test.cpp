/*
 * Exercises WorkBudget on one thread, recording into a vector the order in which wake callbacks
 * run.
 */
#include "http/work_budget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace http {
namespace {

using Turn = WorkBudget::Turn;

TEST(WorkBudget, EachClientRunsItsShareWaitsInOrderAndIsRefusedPastItsQueue) {
    WorkBudget work(2, 2);
    std::vector<std::string> woken;
    // wake(name) builds a callback that appends name when called.
    auto wake = [&](std::string name) { return [&woken, name] { woken.push_back(name); }; };
    EXPECT_EQ(work.Request("a", wake("a1")), Turn::kNow);
    EXPECT_EQ(work.Request("a", wake("a2")), Turn::kNow);
    // With two running and a queue of two, a3 and a4 wait and a5 is refused.
    EXPECT_EQ(work.Request("a", wake("a3")), Turn::kLater);
    EXPECT_EQ(work.Request("a", wake("a4")), Turn::kLater);
    EXPECT_EQ(work.Request("a", wake("a5")), Turn::kRefused);
    // Another client is not held up by the first.
    EXPECT_EQ(work.Request("b", wake("b1")), Turn::kNow);
    EXPECT_TRUE(woken.empty());

    // Each turn ended passes to the client's oldest waiting request.
    work.Release("a");
    EXPECT_EQ(woken, std::vector<std::string>{"a3"});
    work.Release("a");
    EXPECT_EQ(woken, (std::vector<std::string>{"a3", "a4"}));
    EXPECT_EQ(work.Request("a", wake("a6")), Turn::kLater);

    // Once the waiting are served, ended turns free room again.
    work.Release("a");
    work.Release("a");
    work.Release("a");
    EXPECT_EQ(woken, (std::vector<std::string>{"a3", "a4", "a6"}));
    EXPECT_EQ(work.Request("a", wake("a7")), Turn::kNow);
    EXPECT_EQ(work.Request("a", wake("a8")), Turn::kNow);
    EXPECT_EQ(work.Request("a", wake("a9")), Turn::kLater);
}

TEST(WorkBudget, AClientWithNoQueueIsRefusedOnceItsTurnsAreTaken) {
    // A queue of 0 refuses as soon as the single turn is taken, since 0 >= 0.
    WorkBudget work(1, 0);
    EXPECT_EQ(work.Request("a", [] {}), Turn::kNow);
    EXPECT_EQ(work.Request("a", [] {}), Turn::kRefused);
    work.Release("a");
    EXPECT_EQ(work.Request("a", [] {}), Turn::kNow);
}

}  // namespace
}  // namespace http
