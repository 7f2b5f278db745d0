/*
 * Tests installing and removing the file-manager actions in a temporary folder. They check that
 * each written file is executable, names the program with its space-containing path quoted in that
 * file's own style, and is removed on uninstall, along with the emptied submenu folder but not the
 * folders above it. They also check that a failed install names the file it could not create, and
 * they pin the two quoting helpers with examples.
 */
#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "winregistry/file_manager_actions.h"

namespace winregistry {
namespace {

namespace fs = std::filesystem;

TEST(FileManagerActions, InstallWritesExecutableFilesNamingTheProgram) {
    testing_support::TempDir dir;
    // The space in the folder name makes each file's quoting visible in the expected text below.
    const std::string exe = "/opt/zent share/zent-share";
    ASSERT_TRUE(InstallFileManagerActions(dir.path(), exe));
    EXPECT_TRUE(AreFileManagerActionsInstalled(dir.path()));
    const char* expected[] = {
        "nautilus/scripts/ZENT Share File/Share File or Folder",
        "nautilus/scripts/ZENT Share File/Unshare File or Folder",
        "kio/servicemenus/zent-share.desktop",
        "nemo/actions/zent-share-share.nemo_action",
        "nemo/actions/zent-share-unshare.nemo_action",
        "nemo/actions/zent-share-share-folder.nemo_action",
        "nemo/actions/zent-share-unshare-folder.nemo_action",
    };
    for (const char* name : expected) {
        SCOPED_TRACE(name);
        fs::path p = dir.path() / name;
        ASSERT_TRUE(fs::is_regular_file(p));
        EXPECT_NE(fs::status(p).permissions() & fs::perms::owner_exec, fs::perms::none);
        // This part of the path appears unchanged under shell quoting and under desktop-entry
        // quoting alike.
        EXPECT_NE(dir.Read(name).find("zent share/zent-share"), std::string::npos);
    }
    // The script form uses shell single quotes, while the desktop and action files below use
    // double quotes.
    EXPECT_NE(dir.Read(expected[0]).find("exe='/opt/zent share/zent-share'"), std::string::npos);
    std::string desktop = dir.Read(expected[2]);
    EXPECT_NE(desktop.find("X-KDE-Submenu=ZENT Share File\n"), std::string::npos);
    EXPECT_NE(desktop.find("Exec=\"/opt/zent share/zent-share\" --unshare %f\n"),
              std::string::npos);

    // expected[5] is the folder-background share action, so it takes %P and no selection.
    std::string background = dir.Read(expected[5]);
    EXPECT_NE(background.find("Exec=\"/opt/zent share/zent-share\" --share %P\n"),
              std::string::npos);
    EXPECT_NE(background.find("Selection=None\n"), std::string::npos);

    UninstallFileManagerActions(dir.path());
    EXPECT_FALSE(AreFileManagerActionsInstalled(dir.path()));
    for (const char* name : expected) EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
    // Uninstall removes the submenu folder once it is empty, but keeps the shared scripts folder
    // that holds it.
    EXPECT_FALSE(fs::exists(dir.path() / "nautilus/scripts/ZENT Share File"));
    EXPECT_TRUE(fs::exists(dir.path() / "nautilus/scripts"));
}

// A file the user placed in the submenu folder keeps that folder from being removed.
TEST(FileManagerActions, UninstallKeepsAScriptsFolderWithOtherFiles) {
    testing_support::TempDir dir;
    ASSERT_TRUE(InstallFileManagerActions(dir.path(), "/usr/bin/zent-share"));
    dir.Write("nautilus/scripts/ZENT Share File/mine", "x");
    UninstallFileManagerActions(dir.path());
    EXPECT_TRUE(fs::exists(dir.path() / "nautilus/scripts/ZENT Share File/mine"));
}

TEST(FileManagerActions, InstallReportsTheFileItCouldNotWrite) {
    testing_support::TempDir dir;
    // A regular file named "kio" makes creating kio/servicemenus fail, so the service-menu file is
    // the one reported.
    dir.Write("kio", "a file where a folder belongs");
    auto result = InstallFileManagerActions(dir.path(), "/usr/bin/zent-share");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().Message().starts_with(
        "failed to create file-manager action " +
        (dir.path() / "kio/servicemenus/zent-share.desktop").string() + ": "))
        << result.error().Message();
}

TEST(ShellQuote, Table) {
    EXPECT_EQ(ShellQuote("/a b/c"), "'/a b/c'");
    // The embedded quote closes the quoting, is escaped, and reopens it; $x stays literal inside
    // single quotes.
    EXPECT_EQ(ShellQuote("it's $x"), "'it'\\''s $x'");
}

TEST(DesktopExecArg, Table) {
    EXPECT_EQ(DesktopExecArg("/a b/c"), "\"/a b/c\"");
    // Exec rules escape " ` $ \ with a backslash; the key file doubles each.
    EXPECT_EQ(DesktopExecArg("a\"b`c$d\\e%f"), "\"a\\\\\"b\\\\`c\\\\$d\\\\\\\\e%%f\"");
}

}  // namespace
}  // namespace winregistry
