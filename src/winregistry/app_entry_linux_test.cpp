#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "testing/temp_dir.h"
#include "winregistry/app_entry.h"

namespace winregistry {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Points the user's data folder at a temporary one for the test's span.
class AppEntryTest : public ::testing::Test {
 protected:
    void SetUp() override {
        if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
        setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    }
    void TearDown() override {
        if (saved_) {
            setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        } else {
            unsetenv("XDG_DATA_HOME");
        }
    }
    testing_support::TempDir dir_;
    std::optional<std::string> saved_;
};

TEST_F(AppEntryTest, ADesktopEntryAndEveryIconSizeThatFollowTheExecutable) {
    const std::string exe = "/opt/zent share/zent-share";
    ASSERT_TRUE(InstallAppEntry(exe));
    EXPECT_TRUE(IsAppEntryInstalled(exe));
    EXPECT_FALSE(IsAppEntryInstalled("/usr/bin/zent-share"));  // a copy elsewhere

    std::string entry = readFile(dir_.path() / "applications/zent-share.desktop");
    EXPECT_TRUE(entry.starts_with("[Desktop Entry]\nType=Application\nName=ZENT Share File\n"));
    EXPECT_NE(entry.find("\nExec=\"/opt/zent share/zent-share\"\n"), std::string::npos);
    EXPECT_NE(entry.find("\nIcon=zent-share\n"), std::string::npos);
    for (const char* size : {"16", "32", "48", "64", "128", "256"}) {
        SCOPED_TRACE(size);
        fs::path icon = dir_.path() / "icons/hicolor" / (std::string(size) + "x" + size) /
                        "apps/zent-share.png";
        EXPECT_TRUE(readFile(icon).starts_with("\x89PNG\r\n\x1a\n"));
        EXPECT_EQ(fs::status(icon).permissions() & fs::perms::owner_exec, fs::perms::none);
    }

    // A damaged or outdated icon counts as missing, so a start writes it again.
    std::ofstream(dir_.path() / "icons/hicolor/48x48/apps/zent-share.png") << "x";
    EXPECT_FALSE(IsAppEntryInstalled(exe));
    ASSERT_TRUE(InstallAppEntry(exe));
    EXPECT_TRUE(IsAppEntryInstalled(exe));

    RemoveAppEntry();
    EXPECT_FALSE(IsAppEntryInstalled(exe));
    EXPECT_FALSE(fs::exists(dir_.path() / "applications/zent-share.desktop"));
    EXPECT_FALSE(fs::exists(dir_.path() / "icons/hicolor/16x16/apps/zent-share.png"));
}

}  // namespace
}  // namespace winregistry
