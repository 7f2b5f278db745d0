/*
 * Checks Abs on Windows against what GetFullPathNameW itself returns after Clean. The cases cover
 * drive letters, forward slashes, dot segments, shares, the empty path, non-ASCII folder names,
 * and the "\\?\" and "\\.\" prefixes that Abs removes. Other tests check that differently written
 * spellings of one folder give the same ShareKey. The last test checks that fs::ToPath and
 * fs::FromPath carry UTF-8 names to wide paths and back unchanged, including a name with an
 * unpaired surrogate.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "base/fs.h"
#include "base/paths.h"
#include "base/utf16.h"

namespace base::paths {
namespace {

// What the system itself answers, cleaned: the reference for Abs.
std::string FullPath(const std::string& p) {
    std::wstring wide = Widen(p);
    // n is the count of characters written, without the terminating null, so the view holds just
    // the path.
    wchar_t buf[4096];
    DWORD n = GetFullPathNameW(wide.c_str(), 4096, buf, nullptr);
    EXPECT_GT(n, 0u) << p;
    return Clean(Narrow(std::wstring_view(buf, n)), Flavor::kWindows);
}

TEST(AbsWindows, NativeFlavourIsWindows) { EXPECT_EQ(NativeFlavor(), Flavor::kWindows); }

TEST(AbsWindows, MatchesTheSystemFullPath) {
    // What the system makes of "." is the expected answer for the empty and the relative inputs.
    const std::string cwd = FullPath(".");
    struct Row {
        const char* in;
        std::string want;
    };
    // Case is kept as given ("d:\\data" stays lower-case); only separators, trailing slashes and
    // dot segments change, and ".." at a drive or share root stays at that root.
    const Row rows[] = {
        {"D:\\Data", "D:\\Data"},
        {"d:\\data\\", "d:\\data"},
        {"D:/Data", "D:\\Data"},
        {"D:\\Data\\.\\x\\..", "D:\\Data"},
        {"D:\\", "D:\\"},
        {"D:\\Share\\..\\..\\Windows", "D:\\Windows"},
        {"\\\\host\\share\\a\\..", "\\\\host\\share\\"},
        {"", cwd},
        {".", cwd},
        {"docs\\a.txt", Join(cwd, "docs\\a.txt", Flavor::kWindows)},
        {"C:\\Users\\Σοφία", "C:\\Users\\Σοφία"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in);
        auto got = Abs(r.in);
        ASSERT_TRUE(got) << got.error().Message();
        EXPECT_EQ(*got, r.want);
        // The empty input is not passed to the system call; Abs treats it as "." and its row
        // already expects cwd.
        if (*r.in != '\0') {
            EXPECT_EQ(*got, FullPath(r.in));
        }
    }
    // A drive-relative path takes that drive's current folder.
    EXPECT_EQ(Abs("D:x").value(), FullPath("D:x"));
}

TEST(AbsWindows, ShareKeysOfRealFullPathsAgree) {
    for (const char* p : {"D:\\Data", "d:\\data\\", "D:/Data", "D:\\Data\\.\\x\\.."}) {
        SCOPED_TRACE(p);
        // Abs keeps the case it is given, so these four spellings meet on one lower-case key only
        // through ShareKey.
        EXPECT_EQ(ShareKey(Abs(p).value(), Flavor::kWindows), "d:\\data");
    }
}

// "\\?\" and "\\.\" switch off the system's parsing but name the same folder:
// one share, not three.
TEST(AbsWindows, PrefixedPathsNameTheSameFolder) {
    struct Row {
        const char* in;
        const char* want;
    };
    const Row rows[] = {
        {"\\\\?\\D:\\Data", "D:\\Data"},
        {"\\\\.\\D:\\Data\\", "D:\\Data"},
        {"\\\\?\\D:\\", "D:\\"},
        {"\\\\?\\UNC\\host\\share\\a", "\\\\host\\share\\a"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(Abs(r.in).value_or("(failed)"), r.want);
    }
    // A prefixed path and a plain one that differs in case and trailing separator reach the same
    // key once Abs has removed the prefix.
    EXPECT_EQ(ShareKey(Abs("\\\\?\\D:\\Data").value(), Flavor::kWindows),
              ShareKey(Abs("d:\\data\\").value(), Flavor::kWindows));
}

TEST(FsWindows, Utf8RoundTripsThroughWidePaths) {
    const std::string name = "C:\\Users\\Σοφία\\\xF0\x9F\x93\x81 Ordner";
    EXPECT_EQ(fs::ToPath(name).wstring(), L"C:\\Users\\Σοφία\\\U0001F4C1 Ordner");
    EXPECT_EQ(fs::FromPath(fs::ToPath(name)), name);
    // A name with an unpaired surrogate comes back as it was.
    const std::wstring lone = L"C:\\half\xD83D.txt";
    // The lone high surrogate survives the trip through UTF-8, so native() equals the original
    // wide string.
    EXPECT_EQ(fs::ToPath(fs::FromPath(lone)).native(), lone);
}

}  // namespace
}  // namespace base::paths
