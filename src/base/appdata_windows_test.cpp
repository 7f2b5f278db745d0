#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <optional>
#include <string>

#include "base/appdata.h"
#include "base/fs.h"

namespace base {
namespace {

// Sets environment variables for one test and restores them afterwards.
class EnvTest : public ::testing::Test {
 protected:
    void Set(const wchar_t* name, const wchar_t* value) {
        if (!saved_.contains(name)) {
            wchar_t old[32768];
            DWORD n = GetEnvironmentVariableW(name, old, 32768);
            saved_[name] = n > 0 ? std::optional<std::wstring>(old) : std::nullopt;
        }
        SetEnvironmentVariableW(name, value);
    }
    void TearDown() override {
        for (auto& [name, value] : saved_) {
            SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
        }
    }
    std::map<std::wstring, std::optional<std::wstring>> saved_;
};

// The thumbnail cache belongs in the local profile, apart from the settings
// that roam with the user; folder names keep their non-ASCII letters.
TEST_F(EnvTest, CacheIsLocalAndSettingsRoam) {
    Set(L"APPDATA", L"C:\\Users\\\u00c9l\u00e9onore\\AppData\\Roaming");
    Set(L"LOCALAPPDATA", L"C:\\Users\\\u00c9l\u00e9onore\\AppData\\Local");
    EXPECT_EQ(appdata::Dir(), "C:\\Users\\\xc3\x89l\xc3\xa9onore\\AppData\\Roaming");
    EXPECT_EQ(appdata::CacheDir(), "C:\\Users\\\xc3\x89l\xc3\xa9onore\\AppData\\Local");
    // Without a local profile the cache goes to the temporary folder, never
    // to the roaming one.
    Set(L"LOCALAPPDATA", nullptr);
    EXPECT_NE(appdata::CacheDir(), appdata::Dir());
    EXPECT_FALSE(appdata::CacheDir().empty());
}

}  // namespace
}  // namespace base
