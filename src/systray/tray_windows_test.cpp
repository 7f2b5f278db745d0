/*
 * Checks that the Windows desktop actions from SystemActions include a console toggle and a
 * visibility query. It also checks that they carry the exact English texts of the Explorer
 * right-click menu's items, tooltips and result messages.
 */
#include <gtest/gtest.h>

#include "systray/tray.h"

namespace systray {
namespace {

TEST(SystemActions, WindowsMenuOffersTheConsoleAndTheExplorerMenu) {
    // Only the menu pieces below are checked; nothing here uses what the address callback returns.
    DesktopActions actions = SystemActions([] { return std::string("http://h"); });
    EXPECT_TRUE(actions.toggleConsole);
    EXPECT_TRUE(actions.isConsoleVisible);
    const winregistry::ContextMenuWords& w = *actions.menuWords;
    EXPECT_EQ(w.installItem, "Install Context Menu");
    EXPECT_EQ(w.installTooltip, "Register Windows Right-Click Menu");
    EXPECT_EQ(w.uninstallItem, "Uninstall Context Menu");
    EXPECT_EQ(w.uninstallTooltip, "Remove Windows Right-Click Menu");
    EXPECT_EQ(w.installed, "Windows Context Menu installed successfully!");
    EXPECT_EQ(w.uninstalled, "Windows Context Menu uninstalled successfully!");
    EXPECT_EQ(w.installFailed, "Failed to install context menu: ");
    EXPECT_EQ(w.uninstallFailed, "Failed to uninstall context menu: ");
}

}  // namespace
}  // namespace systray
