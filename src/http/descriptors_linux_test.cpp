#include <gtest/gtest.h>
#include <sys/resource.h>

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

}  // namespace
}  // namespace http::detail
