/*
 * Points the user's data folder at a temporary one, installs the application entry and checks the
 * desktop entry's text and every icon size. It then checks that a changed icon makes the entry
 * read as missing until it is installed again, and that removal deletes the files.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "winregistry/app_entry.h"

namespace winregistry {
namespace {

namespace fs = std::filesystem;

// Points the user's data folder at a temporary one for the test's span.
class AppEntryTest : public ::testing::Test {
 protected:
    // Declared before dataHome_, so the folder exists before the variable points at it and is
    // deleted only after the variable is restored.
    testing_support::TempDir dir_;
    testing_support::ScopedEnv dataHome_{"XDG_DATA_HOME", dir_.str()};
};

TEST_F(AppEntryTest, ADesktopEntryAndEveryIconSizeThatFollowTheExecutable) {
    const std::string exe = "/opt/zent share/zent-share";
    ASSERT_TRUE(InstallAppEntry(exe));
    EXPECT_TRUE(IsAppEntryInstalled(exe));
    EXPECT_FALSE(IsAppEntryInstalled("/usr/bin/zent-share"));  // a copy elsewhere

    std::string entry = dir_.Read("applications/zent-share.desktop");
    EXPECT_TRUE(entry.starts_with("[Desktop Entry]\nType=Application\nName=ZENT Share File\n"));
    // The path holds a space, so Exec must carry it in double quotes.
    EXPECT_NE(entry.find("\nExec=\"/opt/zent share/zent-share\"\n"), std::string::npos);
    EXPECT_NE(entry.find("\nIcon=zent-share\n"), std::string::npos);
    for (const char* size : {"16", "32", "48", "64", "128", "256"}) {
        SCOPED_TRACE(size);
        const std::string icon =
            "icons/hicolor/" + std::string(size) + "x" + size + "/apps/zent-share.png";
        // Each icon file must start with the PNG signature, so the ICO's PNG bytes are written
        // unchanged.
        EXPECT_TRUE(dir_.Read(icon).starts_with("\x89PNG\r\n\x1a\n"));
        // Icons must not be written with the owner's execute bit.
        EXPECT_EQ(fs::status(dir_.path() / icon).permissions() & fs::perms::owner_exec,
                  fs::perms::none);
    }

    // A damaged or outdated icon counts as missing, so a start writes it again.
    std::ofstream(dir_.path() / "icons/hicolor/48x48/apps/zent-share.png") << "x";
    // One overwritten icon is enough to make the whole entry read as missing.
    EXPECT_FALSE(IsAppEntryInstalled(exe));
    ASSERT_TRUE(InstallAppEntry(exe));
    EXPECT_TRUE(IsAppEntryInstalled(exe));

    RemoveAppEntry();
    EXPECT_FALSE(IsAppEntryInstalled(exe));
    EXPECT_FALSE(fs::exists(dir_.path() / "applications/zent-share.desktop"));
    // Checks one icon size only, as a sample of the icon files.
    EXPECT_FALSE(fs::exists(dir_.path() / "icons/hicolor/16x16/apps/zent-share.png"));
}

}  // namespace
}  // namespace winregistry
