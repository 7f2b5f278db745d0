/*
 * Runs the Windows Run-key logic against MemoryRegistryStore, so it works on any platform. It
 * checks that the value holds the quoted path and that a different path reads as off. It also
 * checks that switching off twice succeeds, that every opened handle is closed, and that a key
 * that cannot be created is reported with its path.
 */
#include "winregistry/autostart.h"

#include <gtest/gtest.h>

#include "winregistry/memory_store.h"

namespace winregistry {
namespace {

constexpr std::string_view kExe = "C:\\Program Files\\ZENT\\zent-share.exe";
constexpr std::string_view kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

TEST(StartAtLoginIn, TheRunValueStartsThisExecutableAndGoesAgain) {
    MemoryRegistryStore store;
    EXPECT_FALSE(StartsAtLoginIn(store, kExe));
    ASSERT_TRUE(SetStartAtLoginIn(store, kExe, true));
    // The stored command is the executable path in double quotes.
    EXPECT_EQ(store.Values(kRun).at("ZENT Share File"), "\"" + std::string(kExe) + "\"");
    EXPECT_TRUE(StartsAtLoginIn(store, kExe));
    // A copy of the program elsewhere is not what the value starts.
    EXPECT_FALSE(StartsAtLoginIn(store, "D:\\zent-share.exe"));

    ASSERT_TRUE(SetStartAtLoginIn(store, kExe, false));
    EXPECT_FALSE(StartsAtLoginIn(store, kExe));
    EXPECT_FALSE(store.Values(kRun).contains("ZENT Share File"));
    // Succeeds because no value starting this executable is left, whatever the store's delete
    // reports.
    EXPECT_TRUE(SetStartAtLoginIn(store, kExe, false));  // nothing left to remove
    // Every key opened through the store must have been closed.
    EXPECT_EQ(store.OpenHandles(), 0u);
}

TEST(StartAtLoginIn, AKeyThatCannotBeOpenedIsReported) {
    MemoryRegistryStore store;
    // Creating the Run key fails here, which drives the first error path of SetStartAtLoginIn.
    store.FailCreating(kRun);
    auto result = SetStartAtLoginIn(store, kExe, true);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().Message().starts_with("failed to open registry key " +
                                                     std::string(kRun) + ": "))
        << result.error().Message();
}

}  // namespace
}  // namespace winregistry
