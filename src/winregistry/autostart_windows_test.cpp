// The start at sign-in against the real registry of the current user.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "base/utf16.h"
#include "winregistry/autostart.h"
#include "winregistry/win32.h"

namespace winregistry {
namespace {

// The Run value as Windows reads it at sign-in; nullopt when it is not there.
std::optional<std::string> runValue() {
    wchar_t data[1024] = {};
    DWORD bytes = sizeof(data);
    LSTATUS rc = RegGetValueW(HKEY_CURRENT_USER, base::Widen(kRunKey).c_str(),
                              base::Widen(kRunValue).c_str(), RRF_RT_REG_SZ, nullptr, data, &bytes);
    if (rc != ERROR_SUCCESS) return std::nullopt;
    return base::Narrow(data);
}

TEST(StartAtLogin, TheRunValueStartsThisExecutable) {
    ASSERT_TRUE(SetStartAtLogin(true));
    EXPECT_TRUE(StartsAtLogin());
    EXPECT_EQ(runValue(), "\"" + *GetExecutablePath() + "\"");

    ASSERT_TRUE(SetStartAtLogin(false));
    EXPECT_FALSE(StartsAtLogin());
    EXPECT_EQ(runValue(), std::nullopt);
    EXPECT_TRUE(SetStartAtLogin(false));
}

}  // namespace
}  // namespace winregistry
