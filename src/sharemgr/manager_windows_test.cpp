/*
 * Checks on Windows paths that adding one folder under its plain spelling, under a "\\?\" prefix
 * and under a "\\.\" prefix with a trailing separator yields a single share, using a manager whose
 * config file sits in a fresh temporary directory.
 */
#include <gtest/gtest.h>

#include "base/paths.h"
#include "sharemgr/manager.h"
#include "testing/temp_dir.h"

namespace sharemgr {
namespace {

// One folder, however it is written, is one share.
TEST(ManagerWindows, PrefixedPathsAreOneShare) {
    testing_support::TempDir dir;
    auto opened = NewManagerWithConfigPath(
        base::paths::Join(dir.str(), "shares.json", base::paths::Flavor::kWindows));
    ASSERT_TRUE(opened);
    Manager& m = **opened;
    auto first = m.AddShare(dir.str());
    ASSERT_TRUE(first) << first.error().Message();
    // Each other spelling must succeed and return the first share's ID rather than add a second
    // record.
    for (const std::string& same : {"\\\\?\\" + dir.str(), "\\\\.\\" + dir.str() + "\\"}) {
        SCOPED_TRACE(same);
        auto again = m.AddShare(same);
        ASSERT_TRUE(again) << again.error().Message();
        EXPECT_EQ((*again)->ID, (*first)->ID);
    }
    EXPECT_EQ(m.GetShares().size(), 1u);
}

}  // namespace
}  // namespace sharemgr
