/*
 * Checks the Linux fallback order for the application-data and cache folders. A fixture sets
 * environment variables for one test and restores them afterwards. Each test sets every variable
 * involved, then unsets or empties them one by one and checks which rule wins.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "base/appdata.h"

namespace base {
namespace {

// Sets environment variables for one test and restores them afterwards.
class EnvTest : public ::testing::Test {
 protected:
    // Only the first Set of a name saves the old value, so the value from before the test is the
    // one restored; passing nullptr unsets the variable.
    void Set(const char* name, const char* value) {
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    // Puts back each saved value, or unsets the variable if it did not exist before the test.
    void TearDown() override {
        for (auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(EnvTest, AppDataFolderRule) {
    // TMPDIR is fixed so that the temporary-folder fallback gives a known path, "/var/tmp".
    Set("TMPDIR", "/var/tmp");
    Set("APPDATA", "/data/app");
    Set("XDG_CONFIG_HOME", "/home/u/.cfg");
    Set("HOME", "/home/u");
    EXPECT_EQ(appdata::Dir(), "/data/app");
    EXPECT_EQ(appdata::ConfigDir(), "/data/app/zent-share");
    // An empty APPDATA counts as unset, so XDG_CONFIG_HOME wins.
    Set("APPDATA", "");
    EXPECT_EQ(appdata::Dir(), "/home/u/.cfg");
    Set("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(appdata::Dir(), "/home/u/.config");
    // An empty HOME is skipped as well, leaving only the temporary folder.
    Set("HOME", "");
    EXPECT_EQ(appdata::Dir(), "/var/tmp");
    EXPECT_EQ(appdata::ConfigDir(), "/var/tmp/zent-share");
}

TEST_F(EnvTest, CacheFolderRuleIgnoresTheApplicationDataFolder) {
    Set("TMPDIR", "/var/tmp");
    // APPDATA and XDG_CONFIG_HOME are set only to show that the cache rule does not consult them.
    Set("APPDATA", "/data/app");
    Set("XDG_CONFIG_HOME", "/home/u/.cfg");
    Set("XDG_CACHE_HOME", "/home/u/.cached");
    Set("HOME", "/home/u");
    EXPECT_EQ(appdata::CacheDir(), "/home/u/.cached");
    Set("XDG_CACHE_HOME", "");
    EXPECT_EQ(appdata::CacheDir(), "/home/u/.cache");
    // With HOME unset, the cache falls back to TMPDIR.
    Set("HOME", nullptr);
    EXPECT_EQ(appdata::CacheDir(), "/var/tmp");
}

}  // namespace
}  // namespace base
