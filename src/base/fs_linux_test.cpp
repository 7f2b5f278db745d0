#include <gtest/gtest.h>

#include "base/fs.h"
#include "testing/temp_dir.h"

namespace base {
namespace {

TEST(FsLinux, NamesAreBytes) {
    testing_support::TempDir dir;
    const std::string odd = dir.str() + "/caf\xE9\xFF";
    EXPECT_EQ(fs::ToPath(odd).native(), odd);
    EXPECT_EQ(fs::FromPath(fs::ToPath(odd)), odd);
    ASSERT_TRUE(fs::WriteFileAtomic(odd, "x"));
    EXPECT_EQ(fs::Stat(odd).value().size, 1);
    EXPECT_FALSE(fs::Stat(std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace base
