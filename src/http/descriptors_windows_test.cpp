#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <thread>

#include "http/budget.h"
#include "http/descriptors.h"

namespace http::detail {
namespace {

// Sockets and files are kernel handles here, bounded by memory: no limit to
// raise, and the connection cap stays as configured.
TEST(RaiseDescriptorLimit, NoneOnWindowsAndTheCapStaysAsConfigured) {
    EXPECT_EQ(RaiseDescriptorLimit(), std::nullopt);
    EXPECT_EQ(ConnectionCap(1000, RaiseDescriptorLimit()), 1000u);
}

// A program limited to one core (start /affinity 1) runs one event loop.
TEST(UsableCores, CountsTheCoresOfTheProcessAffinity) {
    DWORD_PTR process = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    EXPECT_GE(UsableCores(), 1u);
    EXPECT_LE(UsableCores(), std::max(1u, std::thread::hardware_concurrency()));
    DWORD_PTR first = process & (~process + 1);
    if (!SetProcessAffinityMask(GetCurrentProcess(), first)) {
        GTEST_SKIP() << "the affinity cannot be set here";
    }
    const std::size_t one = UsableCores();
    SetProcessAffinityMask(GetCurrentProcess(), process);
    EXPECT_EQ(one, 1u);
}

}  // namespace
}  // namespace http::detail
