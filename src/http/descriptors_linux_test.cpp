#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <thread>

#include "http/descriptors.h"

namespace http::detail {
namespace {

TEST(RaiseDescriptorLimit, RaisesTheSoftLimitToTheHardOne) {
    rlimit start{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &start), 0);
    if (start.rlim_max == RLIM_INFINITY || start.rlim_max < 512) {
        GTEST_SKIP() << "no finite hard limit above 512 here";
    }
    rlimit low{256, start.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    auto raised = RaiseDescriptorLimit();
    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, start.rlim_max);
    EXPECT_EQ(now.rlim_max, start.rlim_max);
    EXPECT_EQ(raised, static_cast<std::size_t>(start.rlim_max));
    // Called again it leaves the limit as it is.
    EXPECT_EQ(RaiseDescriptorLimit(), raised);
}

// A server pinned to one core (taskset, a container's share) runs one event
// loop there, however many cores the machine has.
TEST(UsableCores, CountsTheCoresOfTheAffinityNotOfTheMachine) {
    std::size_t seen = 0;
    // On a thread of its own, so the test's affinity stays as it was.
    std::thread([&] {
        cpu_set_t all;
        ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
        int first = 0;
        while (!CPU_ISSET(first, &all)) ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
        seen = UsableCores();
    }).join();
    EXPECT_EQ(seen, 1u);
    EXPECT_GE(UsableCores(), 1u);
    EXPECT_LE(UsableCores(), std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace
}  // namespace http::detail
