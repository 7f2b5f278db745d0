/*
 * Checks the registry layout against MemoryRegistryStore, an in-memory RegistryStore whose helpers
 * (Values, SubKeys, Snapshot, Deleted, HasKey, OpenHandles, FailCreating) read or steer its
 * contents. Each test installs, uninstalls or checks through the same InstallContextMenuInto,
 * UninstallContextMenuFrom and IsContextMenuInstalledIn that the Windows build runs against the
 * real registry. Together they pin the exact values under all four roots, that a repeated install
 * changes nothing, that a new executable path rewrites the commands but keeps values install never
 * wrote, that uninstalling deletes leaves first and stops above foreign keys, and how a failed key
 * creation is reported.
 */
#include "winregistry/context_menu.h"

#include <gtest/gtest.h>

#include "winregistry/memory_store.h"

namespace winregistry {
namespace {

using Values = std::map<std::string, std::string>;

// A path with a space, so the quoting of the command lines is exercised.
constexpr std::string_view kExe = "C:\\Program Files\\ZENT\\zent-share.exe";

// A drive root is named "C:\\" and a quoted trailing backslash would escape
// the closing quote, so backgrounds and drives pass "%V\\." and "%1\\.".
TEST(ContextMenuLayout, FourRootsOfFiveKeysWithExactValues) {
    struct Row {
        std::string root;
        std::string placeholder;
    };
    const Row rows[] = {
        {"Software\\Classes\\*", "%1"},
        {"Software\\Classes\\Directory", "%1"},
        {"Software\\Classes\\Directory\\Background", "%V\\."},
        {"Software\\Classes\\Drive", "%1\\."},
    };
    MemoryRegistryStore store;
    ASSERT_TRUE(InstallContextMenuInto(store, kExe));
    const std::string exe(kExe);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.root);
        std::string verb = row.root + "\\shell\\ZENTShare";
        // The verb key holds the menu text, the icon and an empty SubCommands value; its two items
        // are the keys below its own shell key, which the SubKeys check further down confirms.
        EXPECT_EQ(store.Values(verb),
                  (Values{{"MUIVerb", "ZENT Share File"}, {"Icon", exe}, {"SubCommands", ""}}));
        EXPECT_EQ(store.Values(verb + "\\shell\\Share"),
                  (Values{{"", "Share File / Folder"}, {"Icon", exe}}));
        EXPECT_EQ(store.Values(verb + "\\shell\\Share\\command"),
                  (Values{{"", "\"" + exe + "\" --share \"" + row.placeholder + "\""}}));
        EXPECT_EQ(store.Values(verb + "\\shell\\Unshare"),
                  (Values{{"", "Unshare File / Folder"}}));  // no Icon
        EXPECT_EQ(store.Values(verb + "\\shell\\Unshare\\command"),
                  (Values{{"", "\"" + exe + "\" --unshare \"" + row.placeholder + "\""}}));
        EXPECT_EQ(store.SubKeys(verb + "\\shell"), (std::vector<std::string>{"Share", "Unshare"}));
    }
    // Install and the installed check must close every key they open; a leaked handle would show
    // here as a nonzero count.
    EXPECT_EQ(store.OpenHandles(), 0u);
    EXPECT_TRUE(IsContextMenuInstalledIn(store, kExe));
    EXPECT_EQ(store.OpenHandles(), 0u);
}

TEST(InstallContextMenu, SecondInstallChangesNothing) {
    MemoryRegistryStore store;
    ASSERT_TRUE(InstallContextMenuInto(store, kExe));
    // The whole store is compared, so a second install that added, dropped or changed any key or
    // value would fail.
    auto first = store.Snapshot();
    ASSERT_TRUE(InstallContextMenuInto(store, kExe));
    EXPECT_EQ(store.Snapshot(), first);
}

TEST(InstallContextMenu, NewLocationRewritesPathsAndKeepsForeignValues) {
    MemoryRegistryStore store;
    ASSERT_TRUE(InstallContextMenuInto(store, "C:\\old\\zent-share.exe"));
    // A value install never writes, placed on the file root's verb key to see that reinstalling
    // keeps it.
    auto key = store.CreateKey("Software\\Classes\\*\\shell\\ZENTShare");
    ASSERT_TRUE(key);
    ASSERT_TRUE(store.SetStringValue(*key, "Position", "Top"));
    store.CloseKey(*key);

    ASSERT_TRUE(InstallContextMenuInto(store, "D:\\new\\zent-share.exe"));
    Values verb = store.Values("Software\\Classes\\*\\shell\\ZENTShare");
    EXPECT_EQ(verb["Icon"], "D:\\new\\zent-share.exe");
    EXPECT_EQ(verb["Position"], "Top");
    EXPECT_EQ(store.Values("Software\\Classes\\Directory\\Background\\shell\\ZENTShare\\shell\\"
                           "Unshare\\command")[""],
              "\"D:\\new\\zent-share.exe\" --unshare \"%V\\.\"");
    // Entries that run another copy are not this one's.
    EXPECT_FALSE(IsContextMenuInstalledIn(store, "C:\\old\\zent-share.exe"));
    // Only the path in the Icon and command values changed, so the new location is the one found
    // installed.
    EXPECT_TRUE(IsContextMenuInstalledIn(store, "D:\\new\\zent-share.exe"));
}

TEST(UninstallContextMenu, DeletesSixKeysPerRootLeavesFirst) {
    MemoryRegistryStore store;
    ASSERT_TRUE(InstallContextMenuInto(store, kExe));
    UninstallContextMenuFrom(store);

    std::vector<std::string> expected;
    // Per root the expected order is each command key before its item key, both items before the
    // verb's shell key, and that before the verb itself, since a key with sub-keys cannot be
    // deleted.
    for (std::string root :
         {"Software\\Classes\\*", "Software\\Classes\\Directory",
          "Software\\Classes\\Directory\\Background", "Software\\Classes\\Drive"}) {
        std::string verb = root + "\\shell\\ZENTShare";
        for (std::string key : {verb + "\\shell\\Share\\command", verb + "\\shell\\Share",
                                verb + "\\shell\\Unshare\\command", verb + "\\shell\\Unshare",
                                verb + "\\shell", verb}) {
            expected.push_back(key);
        }
    }
    EXPECT_EQ(store.Deleted(), expected);
    EXPECT_FALSE(IsContextMenuInstalledIn(store, kExe));
    // Keys that install created on the way stay, now empty.
    for (std::string root : {"Software\\Classes\\*", "Software\\Classes\\Directory\\Background"}) {
        SCOPED_TRACE(root);
        // The root's shell key, created on the way to the verb, is not in the deletion list and so
        // survives empty.
        EXPECT_TRUE(store.HasKey(root + "\\shell"));
        EXPECT_TRUE(store.SubKeys(root + "\\shell").empty());
    }
    // Directory still holds Background (the background root lives below it) and its own emptied
    // shell key.
    EXPECT_EQ(store.SubKeys("Software\\Classes\\Directory"),
              (std::vector<std::string>{"Background", "shell"}));
}

TEST(UninstallContextMenu, CleanProfileChangesNothing) {
    MemoryRegistryStore store;
    ASSERT_TRUE(store.CreateKey("Software\\Classes\\*\\shell\\open"));
    auto before = store.Snapshot();
    UninstallContextMenuFrom(store);
    EXPECT_EQ(store.Snapshot(), before);
    EXPECT_FALSE(IsContextMenuInstalledIn(store, kExe));
}

TEST(UninstallContextMenu, KeysAboveAForeignSubKeyStay) {
    MemoryRegistryStore store;
    ASSERT_TRUE(InstallContextMenuInto(store, kExe));
    ASSERT_TRUE(store.CreateKey("Software\\Classes\\*\\shell\\ZENTShare\\shell\\Other"));
    UninstallContextMenuFrom(store);
    EXPECT_TRUE(store.HasKey("Software\\Classes\\*\\shell\\ZENTShare\\shell\\Other"));
    EXPECT_FALSE(store.HasKey("Software\\Classes\\*\\shell\\ZENTShare\\shell\\Share"));
    EXPECT_FALSE(store.HasKey("Software\\Classes\\Directory\\shell\\ZENTShare"));
}

TEST(InstallContextMenu, FailingFolderVerbKeyStopsWithItsName) {
    MemoryRegistryStore store;
    // Creating this path fails in the store with "access is denied" and code 5, which the
    // assertions below read back.
    store.FailCreating("Software\\Classes\\Directory\\shell\\ZENTShare");
    auto result = InstallContextMenuInto(store, kExe);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().Message(),
              "failed to create registry key Software\\Classes\\Directory\\shell\\ZENTShare: "
              "access is denied");
    ASSERT_NE(result.error().Cause(), nullptr);
    EXPECT_EQ(result.error().Cause()->Message(), "access is denied");
    EXPECT_EQ(result.error().Code().value(), 5);

    MemoryRegistryStore complete;
    ASSERT_TRUE(InstallContextMenuInto(complete, kExe));
    // Snapshot paths come back lower-cased, hence the lower-case prefix; every file-root key must
    // match a complete install, showing that root was written in full before the folder root
    // failed.
    for (const auto& [path, values] : complete.Snapshot()) {
        if (!path.starts_with("software\\classes\\*\\")) continue;
        SCOPED_TRACE(path);
        EXPECT_EQ(store.Values(path), values);
    }
    // The background root comes after the failing folder root, so install stopped before reaching
    // it.
    EXPECT_FALSE(store.HasKey("Software\\Classes\\Directory\\Background"));
}

TEST(InstallContextMenu, FailingSubCommandKeysAreSkippedQuietly) {
    MemoryRegistryStore store;
    // Failing to create an item key skips its command key too, yet install still reports success
    // and carries on with the other item and the later roots.
    store.FailCreating("Software\\Classes\\*\\shell\\ZENTShare\\shell\\Share");
    store.FailCreating("Software\\Classes\\Directory\\shell\\ZENTShare\\shell\\Unshare\\command");
    ASSERT_TRUE(InstallContextMenuInto(store, kExe));
    EXPECT_FALSE(store.HasKey("Software\\Classes\\*\\shell\\ZENTShare\\shell\\Share\\command"));
    EXPECT_TRUE(store.HasKey("Software\\Classes\\*\\shell\\ZENTShare\\shell\\Unshare\\command"));
    EXPECT_TRUE(store.HasKey("Software\\Classes\\Directory\\shell\\ZENTShare\\shell\\Unshare"));
    EXPECT_TRUE(store.HasKey(
        "Software\\Classes\\Directory\\Background\\shell\\ZENTShare\\shell\\Unshare\\command"));
}

TEST(IsContextMenuInstalled, LooksAtTheFileRootOnly) {
    MemoryRegistryStore store;
    ASSERT_TRUE(store.CreateKey("Software\\Classes\\Directory\\shell\\ZENTShare"));
    EXPECT_FALSE(IsContextMenuInstalledIn(store, kExe));
    // Written in a different case from kInstalledMarkerKey; the store matches paths without regard
    // to case, so this is the marker key, but without an Icon it does not count.
    auto key = store.CreateKey("software\\classes\\*\\SHELL\\zentshare");
    ASSERT_TRUE(key);
    EXPECT_FALSE(IsContextMenuInstalledIn(store, kExe));  // runs nothing
    // An Icon holding the executable path is what makes the marker key count as installed.
    ASSERT_TRUE(store.SetStringValue(*key, "Icon", kExe));
    store.CloseKey(*key);
    EXPECT_TRUE(IsContextMenuInstalledIn(store, kExe));
}

}  // namespace
}  // namespace winregistry
