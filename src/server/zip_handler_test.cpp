/*
 * Exercises the ZIP download over HTTP with the server fixture, checking status, headers and entry
 * names. The entry names are read back from each archive's central directory by the small parser
 * here. Cases cover folder shares, sub-paths, single-file shares, an empty folder, error replies,
 * subsets chosen by repeated name keys, and a client that leaves partway through a large archive.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "server/test_fixture.h"

namespace server {
namespace {

using testing_support::QueryEscape;

// Reads a little-endian unsigned value of `bytes` bytes starting at `at`, highest byte first:
// bytes 0x34 0x12 with bytes = 2 give 0x1234. It does no bounds checks, so callers test the size
// first.
std::uint32_t le(const std::string& s, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

// The entry names of an archive, from its central directory.
std::vector<std::string> centralNames(const std::string& zip) {
    std::vector<std::string> names;
    std::size_t eocd = zip.rfind(std::string("PK\x05\x06", 4));
    // The end record is at least 22 bytes. Without one the result is a single marker name, so any
    // comparison against expected names fails visibly.
    if (eocd == std::string::npos || eocd + 22 > zip.size()) return {"<no end record>"};
    std::size_t at = le(zip, eocd + 16, 4);
    // Each central record has 46 fixed bytes and its own signature. The loop stops at the first
    // position lacking that signature, normally the end record.
    while (at + 46 <= zip.size() && zip.compare(at, 4, "PK\x01\x02", 4) == 0) {
        // Name, extra-field and comment lengths sit at offsets 28, 30 and 32; the step below skips
        // the fixed part and all three.
        std::size_t n = le(zip, at + 28, 2), extra = le(zip, at + 30, 2),
                    comment = le(zip, at + 32, 2);
        names.push_back(zip.substr(at + 46, n));
        at += 46 + n + extra + comment;
    }
    return names;
}

class ZipTest : public ServerTest {
 protected:
    // A null sub-path leaves the parameter out entirely, which differs from sending it empty; the
    // name table uses both.
    testing_support::Reply zip(const std::string& id, const char* subPath) {
        std::string target = "/api/zip?share_id=" + id;
        if (subPath) target += "&subpath=" + QueryEscape(subPath);
        return Get(target);
    }
};

TEST_F(ZipTest, FolderEntriesInWalkOrder) {
    files.Write("Photos/a.txt", "alpha");
    files.Write("Photos/sub/b.txt", "beta");
    files.Mkdir("Photos/sub/empty");
    files.Write("Photos/B.txt", "upper first");
    auto r = zip(Share((files.path() / "Photos").string()), nullptr);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "application/zip");
    EXPECT_EQ(r.Header("Content-Disposition"),
              "attachment; filename=\"Photos.zip\"; filename*=UTF-8''Photos.zip");
    EXPECT_TRUE(r.body.starts_with(std::string("PK\x03\x04", 4)));
    // "B.txt" before "a.txt" shows byte order, upper case first. Folders, empty ones too, appear
    // as their own entries ending in a slash.
    EXPECT_EQ(centralNames(r.body),
              (std::vector<std::string>{"B.txt", "a.txt", "sub/", "sub/b.txt", "sub/empty/"}));
}

// A file inside a shared folder is zipped alone under its bare name, and its archive is named
// after the file plus ".zip", as for a single-file share.
TEST_F(ZipTest, ArchiveNames) {
    files.Write("Photos/docs/x.txt", "x");
    files.Write("report.pdf", "%PDF");
    std::string folder = Share((files.path() / "Photos").string());
    std::string file = Share((files.path() / "report.pdf").string());
    struct Row {
        std::string id;
        const char* subPath;
        const char* name;
        std::vector<std::string> entries;
    } rows[] = {
        {folder, nullptr, "Photos.zip", {"docs/", "docs/x.txt"}},
        {folder, "/", "Photos.zip", {"docs/", "docs/x.txt"}},
        {folder, "/docs", "docs.zip", {"x.txt"}},
        {folder, "docs/x.txt", "x.txt.zip", {"x.txt"}},
        {file, "", "report.pdf.zip", {"report.pdf"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.subPath ? row.subPath : "(absent)");
        auto r = zip(row.id, row.subPath);
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(
            r.Header("Content-Disposition"),
            std::string("attachment; filename=\"") + row.name + "\"; filename*=UTF-8''" + row.name);
        EXPECT_EQ(centralNames(r.body), row.entries);
    }
}

TEST_F(ZipTest, EmptyFolderHasOnlyTheEndRecord) {
    files.Mkdir("Empty");
    auto r = zip(Share((files.path() / "Empty").string()), "");
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(centralNames(r.body).empty());
    // 22 bytes is an end record with no comment and no entries before it.
    EXPECT_EQ(r.body.size(), 22u);
}

TEST_F(ZipTest, Errors) {
    files.Write("a.txt", "a");
    std::string folder = Share(files.str());
    std::string file = Share((files.path() / "a.txt").string());
    auto missing = zip(folder, "nothing/here");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "Target path not found\n");
    // An identifier that names no share is refused as forbidden, not as missing.
    auto unknown = zip("0000000000000000", "");
    EXPECT_EQ(unknown.status, 403);
    EXPECT_EQ(unknown.body, "share not found\n");
    auto sub = zip(file, "a.txt");
    EXPECT_EQ(sub.status, 403);
    EXPECT_EQ(sub.body, "item is a single file, subpath not allowed\n");
}

// Repeated "name" keys select entries of the folder; each must be one of its
// entries by its plain name.
TEST_F(ZipTest, NamesSelectASubset) {
    files.Write("Photos/a.jpg", "a");
    files.Write("Photos/b.txt", "b");
    files.Write("Photos/sub/c.txt", "c");
    files.Write("Photos/sub/d.txt", "d");
    files.Write("Photos/..hidden", "h");
    std::string id = Share((files.path() / "Photos").string());
    auto r = Get("/api/zip?share_id=" + id + "&name=sub&name=a.jpg");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Disposition"),
              "attachment; filename=\"Photos.zip\"; filename*=UTF-8''Photos.zip");
    // Entries come in walk order, not in the order the names were given in the query.
    EXPECT_EQ(centralNames(r.body),
              (std::vector<std::string>{"a.jpg", "sub/", "sub/c.txt", "sub/d.txt"}));
    r = Get("/api/zip?share_id=" + id + "&subpath=sub&name=d.txt");
    EXPECT_EQ(centralNames(r.body), std::vector<std::string>{"d.txt"});
    // A name that merely begins with two dots is an entry like any other.
    r = Get("/api/zip?share_id=" + id + "&name=..hidden");
    EXPECT_EQ(centralNames(r.body), std::vector<std::string>{"..hidden"});
    // Each bad name is sent beside a valid one, so a single bad name refuses the whole request.
    for (const char* bad : {"sub/c.txt", "sub\\c.txt", "..", "../Photos", "missing", "", "."}) {
        SCOPED_TRACE(bad);
        r = Get("/api/zip?share_id=" + id + "&name=a.jpg&name=" + QueryEscape(bad));
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, "Invalid name\n");
    }
}

TEST_F(ZipTest, ClientLeavingMidArchiveLeavesServerServing) {
    // Incompressible data, far more than socket buffers hold.
    std::mt19937 rng(7);
    // Two 8 MiB files of random bytes that do not deflate keep the archive near 16 MiB; the fixed
    // seed makes every run identical.
    std::string noise(8 << 20, '\0');
    for (auto& c : noise) c = static_cast<char>(rng());
    files.Write("big/1.bin", noise);
    files.Write("big/2.bin", noise);
    std::string id = Share((files.path() / "big").string());
    std::string request = "GET /api/zip?share_id=" + id + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // The client reads the first 64 KiB of about 16 MiB, then leaves.
    EXPECT_TRUE(testing_support::LeaveAfter(port, request, 64 * 1024).starts_with("HTTP/1.1 200"));
    // The server goes on answering.
    auto r = Get("/api/browse?share_id=" + id);
    EXPECT_EQ(r.status, 200);
}

}  // namespace
}  // namespace server
