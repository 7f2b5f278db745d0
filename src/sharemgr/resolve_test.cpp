/*
 * Table-driven checks of ResolveInItem under both path flavours, and of generateID. Each Row pairs
 * a shared item and a requested sub-path with either the expected real path or the expected error
 * message, and Check runs one row against ResolveInItem. The rows show that leading ".." elements
 * stop at the share root rather than fail, and that drive letters, streams, device names and
 * trailing dots or spaces are refused under the Windows flavour only. They also show that a
 * single-file item accepts only sub-paths that clean down to nothing.
 */
#include <gtest/gtest.h>

#include <string>

#include "sharemgr/manager.h"

namespace sharemgr {
namespace {

using base::paths::Flavor;

// Every row's item carries the ID "x"; the rows vary only Path and IsDir.
SharedItem Item(std::string path, bool isDir) {
    SharedItem item;
    item.ID = "x";
    item.Path = std::move(path);
    item.IsDir = isDir;
    return item;
}
SharedItem Folder(std::string path) { return Item(std::move(path), true); }
SharedItem File(std::string path) { return Item(std::move(path), false); }

// Exactly one of want and error is set in each row; Check picks its branch by whether error is
// null.
struct Row {
    SharedItem item;
    std::string_view sub;
    const char* want;   // the real path, or
    const char* error;  // the message
};

// The messages are compared verbatim, so any change of wording in ResolveInItem breaks these rows.
constexpr const char* kTraversal = "access denied: path traversal detected";
constexpr const char* kOutside = "access denied: outside shared folder";
constexpr const char* kSingle = "item is a single file, subpath not allowed";
constexpr const char* kName = "invalid path: name not allowed";

// On success the resolved path must equal want exactly, letter case and separators included; on
// failure the message must match, and only kName may carry std::errc::invalid_argument.
void Check(const Row& r, Flavor f) {
    SCOPED_TRACE(r.item.Path + " + [" + std::string(r.sub) + "]");
    auto got = ResolveInItem(r.item, r.sub, f);
    if (r.error == nullptr) {
        ASSERT_TRUE(got) << got.error().Message();
        EXPECT_EQ(*got, r.want);
    } else {
        // Printing *got shows the path that was resolved when a row expected a failure.
        ASSERT_FALSE(got) << *got;
        EXPECT_EQ(got.error().Message(), r.error);
        // The one error that callers answer as a bad request.
        EXPECT_EQ(got.error().Code() == std::errc::invalid_argument,
                  std::string_view(r.error) == kName);
    }
}

TEST(ResolveInItem, WindowsFlavour) {
    const SharedItem share = Folder("D:\\Share");
    const SharedItem report = File("D:\\Docs\\report.pdf");
    // Forward and back slashes both separate here. For example, "../../Windows" loses its leading
    // ".." elements and lands at D:\Share\Windows, and "//host/share/x" is joined under the share.
    // Yet "//../x" and its backslash form fail as traversal, and "//.." fails as outside.
    const Row rows[] = {
        {share, "", "D:\\Share", nullptr},
        {share, "/", "D:\\Share", nullptr},
        {share, "docs/a.txt", "D:\\Share\\docs\\a.txt", nullptr},
        {share, "/docs/a.txt", "D:\\Share\\docs\\a.txt", nullptr},
        {share, "docs\\a.txt", "D:\\Share\\docs\\a.txt", nullptr},
        {share, "Docs/A.TXT", "D:\\Share\\Docs\\A.TXT", nullptr},  // letter case passes
        {share, "../../Windows", "D:\\Share\\Windows", nullptr},
        {share, "..\\..\\Windows", "D:\\Share\\Windows", nullptr},
        {share, "/..", "D:\\Share", nullptr},
        {share, "..notes.txt", "D:\\Share\\..notes.txt", nullptr},
        {share, "missing/file", "D:\\Share\\missing\\file", nullptr},
        {share, "//host/share/x", "D:\\Share\\host\\share\\x", nullptr},
        // Names Windows would read as another file: a stream, a device, a
        // name with its trailing dots or spaces cut.
        {share, "C:\\Windows", nullptr, kName},
        {share, "photo.jpg:Zone.Identifier", nullptr, kName},
        {share, "docs/a.txt::$DATA", nullptr, kName},
        {share, "docs/COM\xC2\xB9", nullptr, kName},
        {share, "lpt\xC2\xB3.txt/x", nullptr, kName},
        {share, "docs/nul.txt", nullptr, kName},
        {share, "file.txt.", nullptr, kName},
        {share, "folder /a.txt", nullptr, kName},
        {share, "docs/./../a.txt", "D:\\Share\\a.txt", nullptr},
        {report, "x:", nullptr, kName},
        {share, "//../x", nullptr, kTraversal},
        {share, "\\\\..\\x", nullptr, kTraversal},
        {share, "//..", nullptr, kOutside},
        {share, "///..", nullptr, kOutside},
        {Folder("D:\\"), "x/y", "D:\\x\\y", nullptr},
        {Folder("D:\\"), "", "D:\\", nullptr},
        {report, "", "D:\\Docs\\report.pdf", nullptr},
        {report, "/", "D:\\Docs\\report.pdf", nullptr},
        {report, ".", "D:\\Docs\\report.pdf", nullptr},
        {report, "a/..", "D:\\Docs\\report.pdf", nullptr},
        {report, "report.pdf", nullptr, kSingle},
        {report, "//../x", nullptr, kTraversal},
    };
    // Every Windows row runs through the same Check, each under its own trace.
    for (const Row& r : rows) Check(r, Flavor::kWindows);
}

TEST(ResolveInItem, PosixFlavour) {
    const SharedItem share = Folder("/srv/Share");
    const SharedItem report = File("/srv/report.pdf");
    // Here a backslash is an ordinary name character, so the names refused under Windows pass
    // unchanged. Still, ".." elements split by backslashes fail as traversal, as does a sub-path
    // with an embedded NUL byte.
    const Row rows[] = {
        {share, "", "/srv/Share", nullptr},
        {share, "/", "/srv/Share", nullptr},
        {share, "docs/a.txt", "/srv/Share/docs/a.txt", nullptr},
        {share, "/docs/a.txt", "/srv/Share/docs/a.txt", nullptr},
        {share, "../../etc/passwd", "/srv/Share/etc/passwd", nullptr},
        {share, "//../x", "/srv/Share/x", nullptr},
        {share, "..notes.txt", "/srv/Share/..notes.txt", nullptr},
        {share, "a\\b", "/srv/Share/a\\b", nullptr},  // "\" is part of a name here
        {share, "a.txt:x/COM\xC2\xB9 ./nul.", "/srv/Share/a.txt:x/COM\xC2\xB9 ./nul.", nullptr},
        {share, "a\\..\\..\\b", nullptr, kTraversal},
        {share, std::string_view("a.txt\0.jpg", 10), nullptr, kTraversal},
        {Folder("/"), "etc", "/etc", nullptr},
        {report, "", "/srv/report.pdf", nullptr},
        {report, "a/..", "/srv/report.pdf", nullptr},
        {report, "x", nullptr, kSingle},
    };
    // The POSIX rows run under Flavor::kPosix, so the same Check gives these different outcomes.
    for (const Row& r : rows) Check(r, Flavor::kPosix);
}

// Spellings of one folder must give one ID. Under Windows that means case and separator
// differences, "." and ".." elements and a trailing separator all fold away, and the fifth row
// shows case folding beyond ASCII.
TEST(GenerateID, IsTheSha256PrefixOfTheShareKey) {
    // Expected values computed with: printf '%s' KEY | sha256sum | cut -c1-16
    struct IdRow {
        const char* path;
        Flavor flavor;
        const char* id;
    };
    const IdRow rows[] = {
        {"D:\\Data", Flavor::kWindows, "dea903ed497ba8e9"},  // key d:\data
        {"d:/data/", Flavor::kWindows, "dea903ed497ba8e9"},  // same key
        {"D:\\Data\\.\\x\\..", Flavor::kWindows, "dea903ed497ba8e9"},
        {"D:\\", Flavor::kWindows, "1836262184c1d1a3"},              // key d:\ .
        {"C:\\Users\\ΣΟΦΊΑ", Flavor::kWindows, "28e9b531e43ba9c0"},  // key c:\users\σοφία
        {"/srv/share/", Flavor::kPosix, "e574eca23522d9fb"},         // key /srv/share
    };
    for (const IdRow& r : rows) {
        SCOPED_TRACE(r.path);
        // generateID takes the raw path and its flavour and must yield the same 16 hex digits as
        // the shell command above.
        EXPECT_EQ(generateID(r.path, r.flavor), r.id);
    }
}

}  // namespace
}  // namespace sharemgr
