/*
 * Table-driven tests of the lexical path functions in both flavours. They run on any platform,
 * since each function takes the flavour as an argument. Each row pairs inputs with the exact
 * expected text, and SCOPED_TRACE names the failing row. The Windows tables cover volumes, UNC and
 * device prefixes, drive-relative forms and the guards that stop cleaning or joining from
 * producing a volume. The POSIX tables check that backslashes and colons are ordinary bytes there.
 */
#include "base/paths.h"

#include <gtest/gtest.h>

#include <string>

namespace base::paths {
namespace {

// Short names for the two flavours used in every table.
constexpr Flavor kWin = Flavor::kWindows;
constexpr Flavor kPosix = Flavor::kPosix;

// One input and its expected output. Rel's failure table reuses it as base and target.
struct Pair {
    const char* in;
    const char* want;
};

// Two inputs and the expected output, for Join and Rel.
struct Triple {
    const char* a;
    const char* b;
    const char* want;
};

TEST(Clean, WindowsRules) {
    // Trace of "a\..\..\b": a is written, and the first .. removes it. The second .. finds nothing
    // above it, so, the path being relative, ".." is kept. Then b follows, giving "..\b". "D:"
    // gives "D:." because nothing follows the volume. For "//../x", the UNC scan takes the whole
    // text as the volume, so ".." acts as a host name. For "a/../c:", cleaning gives "c:", which
    // differs from the input and has a colon in its first element, so ".\" is put in front.
    const Pair rows[] = {
        // One folder spelled four ways.
        {"D:\\Data", "D:\\Data"},
        {"d:\\data\\", "d:\\data"},
        {"D:/Data", "D:\\Data"},
        {"D:\\Data\\.\\x\\..", "D:\\Data"},
        // Roots and empty forms.
        {"D:\\", "D:\\"},
        {"D:/", "D:\\"},
        {"\\", "\\"},
        {"/", "\\"},
        {"", "."},
        {"D:", "D:."},
        {".", "."},
        // Dot-dot at a root is dropped, in a relative path it stays.
        {"\\..\\..\\Windows", "\\Windows"},
        {"D:\\..\\x", "D:\\x"},
        {"..\\..\\a", "..\\..\\a"},
        {"a\\..\\..\\b", "..\\b"},
        {"a/b/../../..", ".."},
        {"C:a\\..\\..", "C:.."},
        {"a//b///c\\\\d", "a\\b\\c\\d"},
        // UNC volumes keep their form apart from the separators.
        {"\\\\host\\share", "\\\\host\\share"},
        {"//host/share/x/../..", "\\\\host\\share\\"},
        {"\\\\host\\share\\..\\..\\x", "\\\\host\\share\\x"},
        {"//../x", "\\\\..\\x"},
        {"\\\\?\\C:\\", "\\\\?\\C:\\"},
        // Cleaning never creates a volume out of a relative path.
        {"a/../c:", ".\\c:"},
        {"a/../c:/x", ".\\c:\\x"},
        {"\\a\\..\\??\\x", "\\.\\??\\x"},
        {"c:x", "c:x"},
    };
    for (const Pair& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(Clean(r.in, kWin), r.want);
    }
}

TEST(Clean, PosixRules) {
    // With this flavour a backslash and a colon are plain bytes, so "a\b" and "D:\Data" pass
    // unchanged. "//../x" is a rooted path whose .. is dropped at the root.
    const Pair rows[] = {
        {"/srv/Data/", "/srv/Data"},
        {"/srv//Data/./x/..", "/srv/Data"},
        {"/", "/"},
        {"//", "/"},
        {"/../..", "/"},
        {"", "."},
        {"../a/../../b", "../../b"},
        {"a\\b", "a\\b"},
        {"D:\\Data", "D:\\Data"},
        {"//../x", "/x"},
    };
    for (const Pair& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(Clean(r.in, kPosix), r.want);
    }
}

TEST(Join, WindowsRules) {
    const Triple rows[] = {
        {"D:\\Share", "\\docs\\a.txt", "D:\\Share\\docs\\a.txt"},
        {"D:\\Share\\", "docs", "D:\\Share\\docs"},
        {"D:\\", "\\x", "D:\\x"},
        {"D:", "x", "D:x"},  // drive-relative
        {"D:", "\\x", "D:\\x"},
        {"D:\\dir\\x:", "y", "D:\\dir\\x:\\y"},  // only a bare drive is drive-relative
        {"\\", "\\host\\share", "\\host\\share"},  // no UNC prefix forms
        {"\\", "//host/share", "\\host\\share"},
        {"D:\\Share", "..\\..\\Windows", "D:\\Windows"},
        {"", "a\\b", "a\\b"},
        {"a", "", "a"},
        {"", "", ""},
        {"\\\\host\\share", "x", "\\\\host\\share\\x"},
        {"\\", "??", "\\.\\??"},
    };
    for (const Triple& r : rows) {
        SCOPED_TRACE(std::string(r.a) + " + " + r.b);
        EXPECT_EQ(Join(r.a, r.b, kWin), r.want);
    }
}

TEST(Join, PosixRules) {
    // In "/srv" + "../..", the second .. reaches the root and is dropped, giving "/".
    const Triple rows[] = {
        {"/srv", "/x", "/srv/x"}, {"/srv/", "a/../b", "/srv/b"},
        {"/", "x", "/x"},         {"", "x", "x"},
        {"x", "", "x"},           {"", "", ""},
        {"/srv", "../..", "/"},
    };
    for (const Triple& r : rows) {
        SCOPED_TRACE(std::string(r.a) + " + " + r.b);
        EXPECT_EQ(Join(r.a, r.b, kPosix), r.want);
    }
}

TEST(Base, BothFlavours) {
    // For "D:" and "\\host\share", the volume is removed and nothing is left, so the last element
    // counts as a root and Base gives the separator.
    const Pair win[] = {
        {"D:\\Data", "Data"},
        {"D:\\Data\\", "Data"},
        {"D:\\", "\\"},
        {"D:", "\\"},
        {"\\", "\\"},
        {"\\\\host\\share", "\\"},
        {"", "."},
        {"D:x", "x"},
        {"C:/a/b.txt", "b.txt"},
    };
    for (const Pair& r : win) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(Base(r.in, kWin), r.want);
    }
    // "//" trims to an empty path, which gives "/" like the root itself.
    const Pair posix[] = {
        {"/srv/Data/", "Data"}, {"/", "/"}, {"", "."}, {"a\\b", "a\\b"}, {"//", "/"},
    };
    for (const Pair& r : posix) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(Base(r.in, kPosix), r.want);
    }
}

TEST(Ext, FromTheLastDotOfTheLastElement) {
    // The search walks back from the end and stops at the first dot or separator. So ".gitignore"
    // is all extension, and "name." gives ".".
    const Pair rows[] = {
        {"report.PDF", ".PDF"},
        {"archive.tar.gz", ".gz"},
        {".gitignore", ".gitignore"},
        {"Makefile", ""},
        {"a.b\\c", ""},
        {"a.b/c", ""},
        {"D:\\x\\y.txt", ".txt"},
        {"name.", "."},
    };
    for (const Pair& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(Ext(r.in, kWin), r.want);
    }
    EXPECT_EQ(Ext("a.b\\c", kPosix), ".b\\c");  // "\" is no separator on POSIX
    EXPECT_EQ(Ext("/x.d/file", kPosix), "");
}

TEST(ShareKey, WindowsLowerCasesEveryScript) {
    // The rows expect Unicode simple lowering beyond ASCII: accented Greek, German umlauts and the
    // capital sharp s, and a letter outside the BMP. Bytes that are not UTF-8 pass unchanged.
    const Pair rows[] = {
        {"D:\\Data", "d:\\data"},
        {"d:\\data\\", "d:\\data"},
        {"D:/DATA", "d:\\data"},
        {"D:\\Data\\.\\x\\..", "d:\\data"},
        {"C:\\Users\\ΣΟΦΊΑ", "c:\\users\\σοφία"},
        {"C:\\ÄÖÜ\\Straße\\ẞ", "c:\\äöü\\straße\\ß"},
        {"C:\\İ\\\xE2\x84\xAA", "c:\\i\\k"},               // U+0130 and the Kelvin sign U+212A
        {"C:\\\xF0\x90\x90\x80", "c:\\\xF0\x90\x90\xA8"},  // Deseret, outside the BMP
        {"C:\\\xFF\xFEName", "c:\\\xFF\xFEname"},          // bytes that are not UTF-8 pass
    };
    for (const Pair& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(ShareKey(r.in, kWin), r.want);
    }
}

TEST(ShareKey, PosixKeepsLetterCase) {
    // Cleaning still applies on POSIX; only the case folding is skipped.
    EXPECT_EQ(ShareKey("/srv/Data/", kPosix), "/srv/Data");
    EXPECT_NE(ShareKey("/srv/Data", kPosix), ShareKey("/srv/data", kPosix));
}

TEST(Rel, WindowsRules) {
    // Trace of "D:\Share\a\b" to "D:\Share\c": Share matches, then a and c differ. One separator
    // remains in "a\b", so two ".." climb out before "c" is appended. In "a" to ".", the target
    // "." becomes empty, leaving one climb. "D:" cleans to "D:.", so "D:a" to "D:" also gives
    // "..".
    const Triple ok[] = {
        {"D:\\Share", "D:\\Share", "."},
        {"D:\\Share", "d:\\share\\", "."},
        {"D:\\Share", "D:\\Share\\docs\\a.txt", "docs\\a.txt"},
        {"D:\\Share", "d:\\SHARE\\Docs", "Docs"},
        {"D:\\Share", "D:\\Other", "..\\Other"},
        {"D:\\Share", "D:\\", ".."},
        {"D:\\Share\\a\\b", "D:\\Share\\c", "..\\..\\c"},
        {"D:\\Share", "D:\\Share\\..notes.txt", "..notes.txt"},
        {"\\\\host\\share", "\\\\HOST\\share\\x", "x"},
        {"a", "a\\b", "b"},
        {"a", ".", ".."},
        {"a\\b", "", "..\\.."},
        {"D:a", "D:", ".."},
    };
    for (const Triple& r : ok) {
        SCOPED_TRACE(std::string(r.a) + " -> " + r.b);
        auto got = Rel(r.a, r.b, kWin);
        ASSERT_TRUE(got) << got.error().Message();
        EXPECT_EQ(*got, r.want);
    }
    // Each pair is base then target. A base of ".." cannot be climbed out of lexically. "\\host\a"
    // and "\\host\b" are different volumes.
    const Pair bad[] = {
        {"D:\\Share", "E:\\Share"},
        {"D:\\Share", "Share"},
        {"Share", "D:\\Share"},
        {"..", "a"},
        {"\\\\host\\a", "\\\\host\\b\\x"},
    };
    for (const Pair& r : bad) {
        SCOPED_TRACE(std::string(r.in) + " -> " + r.want);
        auto got = Rel(r.in, r.want, kWin);
        // got is dereferenced only in the failure message, which is built only when got holds a
        // value.
        ASSERT_FALSE(got) << *got;
        EXPECT_EQ(got.error().Message(),
                  std::string("can't make ") + r.want + " relative to " + r.in);
    }
}

TEST(Rel, PosixRules) {
    EXPECT_EQ(Rel("/srv", "/srv/a/b", kPosix).value(), "a/b");
    // POSIX compares case exactly, so /SRV is a sibling of /srv.
    EXPECT_EQ(Rel("/srv", "/SRV/a", kPosix).value(), "../SRV/a");
    EXPECT_EQ(Rel("/srv/x", "/", kPosix).value(), "../..");
    EXPECT_FALSE(Rel("/srv", "srv", kPosix));
    EXPECT_EQ(Rel("a/b", ".", kPosix).value(), "../..");
    EXPECT_EQ(Rel("a", "", kPosix).value(), "..");
}

TEST(IsAbs, BothFlavours) {
    for (const char* p : {"D:\\", "d:/x", "\\\\host\\share", "\\\\host\\share\\x"}) {
        SCOPED_TRACE(p);
        EXPECT_TRUE(IsAbs(p, kWin));
    }
    // In "\:x" and "/:", a separator comes before the colon, so they are rooted paths without a
    // drive and not absolute.
    for (const char* p : {"D:", "D:x", "\\x", "x", "", "\\:x", "/:"}) {
        SCOPED_TRACE(p);
        EXPECT_FALSE(IsAbs(p, kWin));
    }
    // Cleaning cannot turn a rooted path into one with a drive.
    EXPECT_EQ(Clean("\\..\\:x", kWin), "\\:x");
    EXPECT_FALSE(IsAbs(Clean("\\..\\:x", kWin), kWin));
    EXPECT_TRUE(IsAbs("/x", kPosix));
    EXPECT_FALSE(IsAbs("D:\\x", kPosix));
}

TEST(IsStorableName, BothFlavours) {
    struct Row {
        std::string_view name;
        bool windows, posix;
    };
    // Each row gives the answer for Windows, then for POSIX. POSIX refuses only the cases refused
    // in every flavour.
    const Row rows[] = {
        {"report.pdf", true, true},
        {"Σοφία ✓.txt", true, true},
        {".hidden", true, true},
        {"..notes", true, true},
        {" leading space", true, true},
        {"a.b.c", true, true},
        // Never a name anywhere.
        {"", false, false},
        {".", false, false},
        {"..", false, false},
        {"a/b", false, false},
        {std::string_view("a\0b", 3), false, false},
        {"a\\", false, true},
        {"a\\b", false, true},
        // A colon names a stream of the file before it, or a drive.
        {"photo.jpg:Zone.Identifier", false, true},
        {"a.txt:evil", false, true},
        {"C:", false, true},
        {":", false, true},
        // Characters the Windows file system refuses.
        {"a<b", false, true},
        {"a>b", false, true},
        {"a\"b", false, true},
        {"a|b", false, true},
        {"a?b", false, true},
        {"a*b", false, true},
        {"tab\tname", false, true},
        {"\x1b[31m", false, true},
        // Devices, in any letter case, with or without an extension.
        {"CON", false, true},
        {"con.txt", false, true},
        {"Nul.tar.gz", false, true},
        {"aux", false, true},
        {"PRN.log", false, true},
        {"COM1", false, true},
        {"com9.txt", false, true},
        {"LPT0", false, true},
        {"conin$", false, true},
        {"CONOUT$.txt", false, true},
        {"NUL .txt", false, true},
        {"COM\xC2\xB9", false, true},  // COM¹
        {"com\xC2\xB2.txt", false, true},
        {"Lpt\xC2\xB3", false, true},
        {"LPT\xC2\xB9.tar.gz", false, true},
        // Names that merely start like a device are files.
        {"CONSOLE", true, true},
        {"COM10", true, true},
        {"COM\xC2\xB9\xC2\xB9", true, true},
        {"COM\xC2\xB4", true, true},  // an acute accent, no digit
        {"LPT", true, true},
        {"xcon", true, true},
        {"nul_", true, true},
        // Trailing dots and spaces are cut by the system.
        {"file.txt.", false, true},
        {"file.txt ", false, true},
        {"file (2).", false, true},
        {"...", false, true},
        {" ", false, true},
        {"folder. . ", false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.name));
        EXPECT_EQ(IsStorableName(r.name, kWin), r.windows);
        EXPECT_EQ(IsStorableName(r.name, kPosix), r.posix);
    }
}

TEST(HasStorableNames, EveryElementButDotsCounts) {
    struct Row {
        std::string_view path;
        bool windows, posix;
    };
    // "//host/share/x" passes on Windows because the names are split at separators with no volume
    // parsing, so host and share are ordinary elements. "\C:\Windows" fails because "C:" holds a
    // colon. On POSIX, "a\b" is one storable element.
    const Row rows[] = {
        {"", true, true},
        {"/", true, true},
        {"docs/a.txt", true, true},
        {"\\docs\\.\\..\\a.txt", true, true},
        {"//host/share/x", true, true},
        {"docs/a.txt:evil", false, true},
        {"\\C:\\Windows", false, true},
        {"C:", false, true},
        {"trailing /a.txt", false, true},
        {"dots.../a.txt", false, true},
        {"docs\\COM\xC2\xB3\\x", false, true},
        {"docs/nul.txt", false, true},
        {"a\\b", true, true},
        {std::string_view("a/\0", 3), false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.path));
        EXPECT_EQ(HasStorableNames(r.path, kWin), r.windows);
        EXPECT_EQ(HasStorableNames(r.path, kPosix), r.posix);
    }
}

}  // namespace
}  // namespace base::paths
