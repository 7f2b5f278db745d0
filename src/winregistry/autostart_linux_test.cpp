/*
 * Points XDG_CONFIG_HOME at a temporary folder and switches the start at login on and off. It
 * checks that the entry is the application's desktop entry for this executable, and that an entry
 * for another path reads as off.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "winregistry/autostart.h"
#include "winregistry/file_manager_actions.h"

namespace winregistry {
namespace {

TEST(StartAtLogin, AnAutostartEntryThatRunsThisProgram) {
    testing_support::TempDir dir;
    testing_support::ScopedEnv configHome("XDG_CONFIG_HOME", dir.str());

    const auto entry = dir.path() / "autostart/zent-share.desktop";
    EXPECT_FALSE(StartsAtLogin());
    ASSERT_TRUE(SetStartAtLogin(true));
    EXPECT_TRUE(StartsAtLogin());
    const std::string text = dir.Read("autostart/zent-share.desktop");
    EXPECT_EQ(text, DesktopEntry(*GetExecutablePath()));
    EXPECT_NE(text.find("\nExec=\"" + *GetExecutablePath() + "\"\n"), std::string::npos);

    // An entry of a copy elsewhere does not count.
    std::ofstream(entry) << DesktopEntry("/elsewhere/zent-share");
    // Once overwritten with an entry for another path, the file no longer counts as on.
    EXPECT_FALSE(StartsAtLogin());

    ASSERT_TRUE(SetStartAtLogin(false));
    EXPECT_FALSE(StartsAtLogin());
    // Switching off deletes the file rather than leaving it in place.
    EXPECT_FALSE(std::filesystem::exists(entry));
}

}  // namespace
}  // namespace winregistry
