#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "testing/temp_dir.h"
#include "winregistry/autostart.h"
#include "winregistry/file_manager_actions.h"

namespace winregistry {
namespace {

TEST(StartAtLogin, AnAutostartEntryThatRunsThisProgram) {
    testing_support::TempDir dir;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old != nullptr ? old : "";
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);

    const auto entry = dir.path() / "autostart/zent-share.desktop";
    EXPECT_FALSE(StartsAtLogin());
    ASSERT_TRUE(SetStartAtLogin(true));
    EXPECT_TRUE(StartsAtLogin());
    std::ifstream in(entry);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), DesktopEntry(*GetExecutablePath()));
    EXPECT_NE(text.str().find("\nExec=\"" + *GetExecutablePath() + "\"\n"), std::string::npos);

    // An entry of a copy elsewhere does not count.
    std::ofstream(entry) << DesktopEntry("/elsewhere/zent-share");
    EXPECT_FALSE(StartsAtLogin());

    ASSERT_TRUE(SetStartAtLogin(false));
    EXPECT_FALSE(StartsAtLogin());
    EXPECT_FALSE(std::filesystem::exists(entry));

    if (old != nullptr) {
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

}  // namespace
}  // namespace winregistry
