#include <gtest/gtest.h>

#include "systray/tray.h"

namespace systray {
namespace {

// On Linux the terminal is the user's: there is no console window to offer,
// and the menu entries live in the file manager, not in Windows.
TEST(SystemActions, LinuxMenuHasNoConsoleItemAndNamesTheFileManager) {
    DesktopActions actions = SystemActions([] { return std::string("http://h"); });
    EXPECT_FALSE(actions.toggleConsole);
    EXPECT_FALSE(actions.isConsoleVisible);
    const winregistry::ContextMenuWords& w = *actions.menuWords;
    EXPECT_EQ(w.installItem, "Install File Manager Menu");
    EXPECT_EQ(w.uninstallItem, "Uninstall File Manager Menu");
    EXPECT_EQ(w.installed, "File manager menu installed successfully!");
    EXPECT_EQ(w.uninstalled, "File manager menu uninstalled successfully!");
    for (std::string_view text :
         {w.installItem, w.installTooltip, w.uninstallItem, w.uninstallTooltip, w.installed,
          w.uninstalled, w.installFailed, w.uninstallFailed, w.installedLine, w.uninstalledLine}) {
        EXPECT_EQ(text.find("Windows"), std::string_view::npos) << text;
        EXPECT_EQ(text.find("Context Menu"), std::string_view::npos) << text;
    }
}

}  // namespace
}  // namespace systray
