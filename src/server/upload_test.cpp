/*
 * Tests the upload route over HTTP: formBody builds a multipart body from Parts under one fixed
 * boundary, upload() posts it to a share and subpath, and readFile and entries show what the
 * folder holds afterwards. The tests check which parts are stored and which are skipped and
 * counted, how names are reduced and refused, replacement against keeping both, and that bad
 * forms, bad destinations and broken-off bodies leave the folder as it was.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "server/test_fixture.h"

namespace server {
namespace {

namespace stdfs = std::filesystem;
using testing_support::QueryEscape;

// Every body in these tests uses this boundary; no part's content contains it, so no part ends
// early.
constexpr char kBoundary[] = "----zentBoundary7MA4YWxk";

struct Part {
    std::string field;
    std::string fileName;  // empty: a plain field
    std::string content;
};

// A part with a file name also gets a Content-Type, so the server sees a file; without one it has
// neither and reads as a plain field. With close false the final delimiter is left out, making a
// body that never ends properly.
std::string formBody(const std::vector<Part>& parts, bool close = true) {
    std::string body;
    for (const auto& p : parts) {
        body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" +
                p.field + "\"";
        if (!p.fileName.empty()) {
            body += "; filename=\"" + p.fileName + "\"\r\nContent-Type: application/octet-stream";
        }
        body += "\r\n\r\n" + p.content + "\r\n";
    }
    if (close) body += std::string("--") + kBoundary + "--\r\n";
    return body;
}

std::string readFile(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sorted, so comparisons do not depend on the order the directory lists its entries; any temporary
// left behind would show up here.
std::vector<std::string> entries(const stdfs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class UploadTest : public ServerTest {
 protected:
    // The subpath is query-escaped; the content type defaults to multipart with kBoundary and is
    // passed only by tests that need another.
    testing_support::Reply upload(
        const std::string& id, const std::string& subPath, const std::string& body,
        std::string contentType = std::string("multipart/form-data; boundary=") + kBoundary) {
        return Post("/api/upload?share_id=" + id + "&subpath=" + QueryEscape(subPath), body,
                    {{"Content-Type", contentType}});
    }
};

TEST_F(UploadTest, WritesEveryFileAndReplacesOnSecondUpload) {
    files.Mkdir("in");
    std::string id = Share(files.str());
    // Only parts of the field files are stored: the plain note and the file under other are read
    // and dropped, so two are counted. The 300000-byte part must arrive whole.
    auto r = upload(id, "in",
                    formBody({{"note", "", "ignored field"},
                              {"files", "a.txt", "first a"},
                              {"files", "b.txt", std::string(300000, 'b')},
                              {"other", "c.txt", "a file of another field"}}));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, "{\"status\":\"success\",\"uploaded\":2}\n");
    EXPECT_EQ(entries(files.path() / "in"), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(readFile(files.path() / "in" / "b.txt"), std::string(300000, 'b'));

    // A second upload of a.txt replaces it, and the folder still holds just two entries.
    r = upload(id, "in", formBody({{"files", "a.txt", "second"}}));
    EXPECT_EQ(r.body, "{\"status\":\"success\",\"uploaded\":1}\n");
    EXPECT_EQ(readFile(files.path() / "in" / "a.txt"), "second");
    EXPECT_EQ(entries(files.path() / "in"), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(UploadTest, NamesAreReducedToTheirLastElement) {
    files.Mkdir("share/in");
    std::string id = Share((files.path() / "share").string());
    // Windows drive letters and backslashes, dot-dot steps and absolute paths are each cut to the
    // last element, x.txt; each round replaces the previous x.txt, and the share's top keeps only
    // in.
    for (const char* name :
         {"D:\\temp\\x.txt", "../x.txt", "..\\..\\x.txt", "C:x.txt", "/etc/x.txt"}) {
        SCOPED_TRACE(name);
        auto r = upload(id, "in", formBody({{"files", name, name}}));
        EXPECT_EQ(r.body, "{\"status\":\"success\",\"uploaded\":1}\n");
        EXPECT_EQ(readFile(files.path() / "share" / "in" / "x.txt"), name);
        EXPECT_EQ(entries(files.path() / "share" / "in"), std::vector<std::string>{"x.txt"});
        EXPECT_EQ(entries(files.path() / "share"), std::vector<std::string>{"in"});
    }
}

// Every file that cannot be stored as named is skipped and counted; the
// others of the request are stored.
TEST_F(UploadTest, PartsThatCannotTakeTheirPlaceAreSkipped) {
    files.Write("ro.txt", "keep me");
    stdfs::permissions(files.path() / "ro.txt", stdfs::perms::owner_read |
                                                    stdfs::perms::group_read |
                                                    stdfs::perms::others_read);
    files.Mkdir("folder");
    std::string id = Share(files.str());
    // Of the fourteen parts only the first and the last are stored; the other twelve are counted
    // under skipped, which appears only when something was skipped. The read-only file keeps its
    // content and the folder stays empty.
    auto r = upload(id, "",
                    formBody({{"files", "first.txt", "one"},
                              {"files", "ro.txt", "overwrite"},
                              {"files", "folder", "not a folder"},
                              {"files", ".", "dot"},
                              {"files", "..", "dotdot"},
                              {"files", "dir/", "a folder's name"},
                              // The server's own temporaries: hidden, and removed as debris.
                              {"files", ".upload-1-0123456789abcdef.tmp", "posing"},
                              {"files", "sub\\.upload-99-fedcba9876543210.tmp", "posing"},
                              // Control characters, raw or as a form writes CR and LF.
                              {"files", "esc\x1b[2J.txt", "escape"},
                              {"files", "del\x7f.txt", "delete"},
                              {"files", "tab\t.txt", "tab"},
                              {"files", "cr%0D.txt", "carriage return"},
                              {"files", "lf%0A.txt", "line feed"},
                              {"files", "last.txt", "two"}}));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"status\":\"success\",\"uploaded\":2,\"skipped\":12}\n");
    EXPECT_EQ(readFile(files.path() / "ro.txt"), "keep me");
    EXPECT_TRUE(stdfs::is_directory(files.path() / "folder"));
    EXPECT_TRUE(stdfs::is_empty(files.path() / "folder"));
    EXPECT_EQ(readFile(files.path() / "first.txt"), "one");
    EXPECT_EQ(readFile(files.path() / "last.txt"), "two");
    EXPECT_EQ(entries(files.path()),
              (std::vector<std::string>{"first.txt", "folder", "last.txt", "ro.txt"}));
}

// A part of "files" without a file name is what a form sends when nothing
// was chosen: no file at all.
TEST_F(UploadTest, PartWithEmptyFileNameIsNoFile) {
    std::string id = Share(files.str());
    const std::string empty =
        std::string("--") + kBoundary +
        "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n\r\n";
    // The empty-named part alone counts as no file at all, so 400; followed by a real file part,
    // that one is stored and the reply carries no skipped count.
    auto r = upload(id, "", empty + "--" + kBoundary + "--\r\n");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "No files uploaded\n");
    r = upload(id, "", empty + formBody({{"files", "a.txt", "a"}}));
    EXPECT_EQ(r.body, "{\"status\":\"success\",\"uploaded\":1}\n");
    EXPECT_EQ(entries(files.path()), std::vector<std::string>{"a.txt"});
}

// Asked to keep both, an upload takes the next free numbered name and the
// reply says which; without the key the old file is replaced.
TEST_F(UploadTest, ConflictRenameKeepsBoth) {
    files.Write("a.txt", "first");
    files.Write("noext", "first");
    std::string id = Share(files.str());
    // conflict=rename commits in body order, each taking the next free number: the first a.txt
    // becomes a (2).txt, the second finds that taken and becomes a (3).txt; a name without
    // extension gets the number at its end; a free name keeps its own.
    auto r = Post("/api/upload?share_id=" + id + "&conflict=rename",
                  formBody({{"files", "a.txt", "second"},
                            {"files", "a.txt", "third"},
                            {"files", "noext", "second"},
                            {"files", "new.txt", "new"}}),
                  {{"Content-Type", std::string("multipart/form-data; boundary=") + kBoundary}});
    EXPECT_EQ(r.body,
              "{\"status\":\"success\",\"uploaded\":4,\"files\":[\"a (2).txt\",\"a (3).txt\","
              "\"noext (2)\",\"new.txt\"]}\n");
    EXPECT_EQ(readFile(files.path() / "a.txt"), "first");
    EXPECT_EQ(readFile(files.path() / "a (2).txt"), "second");
    EXPECT_EQ(readFile(files.path() / "a (3).txt"), "third");
    EXPECT_EQ(readFile(files.path() / "noext (2)"), "second");
    // Without the conflict key the same name replaces the old file.
    r = upload(id, "", formBody({{"files", "a.txt", "replaced"}}));
    EXPECT_EQ(r.body, "{\"status\":\"success\",\"uploaded\":1}\n");
    EXPECT_EQ(readFile(files.path() / "a.txt"), "replaced");
}

TEST_F(UploadTest, BadFormsGive400AndLeaveNothing) {
    std::string id = Share(files.str());
    const std::string type = std::string("multipart/form-data; boundary=") + kBoundary;
    std::string manyParts;
    // 1001 parts, one more than the route's limit of 1000.
    for (int i = 0; i < 1001; ++i)
        manyParts += std::string("--") + kBoundary +
                     "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"f" +
                     std::to_string(i) + "\"\r\n\r\nx\r\n";
    manyParts += std::string("--") + kBoundary + "--\r\n";
    struct Row {
        const char* what;
        std::string body;
        std::string contentType;
    } rows[] = {
        {"not multipart", "{\"files\":1}", "application/json"},
        {"no boundary", formBody({{"files", "a.txt", "a"}}), "multipart/form-data"},
        {"no closing boundary", formBody({{"files", "a.txt", "a"}}, false), type},
        {"garbage", "this is not a form at all", type},
        {"files under another field", formBody({{"upload", "a.txt", "a"}}), type},
        {"no parts", std::string("--") + kBoundary + "--\r\n", type},
        {"more than 1000 parts", manyParts, type},
        {"fields over 10 MiB",
         formBody({{"files", "a.txt", "a"}, {"big", "", std::string((10 << 20) + 1, 'x')}}), type},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto r = upload(id, "", row.body, row.contentType);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, "No files uploaded\n");
        // After each refused form the folder is empty: no file and no temporary.
        EXPECT_TRUE(stdfs::is_empty(files.path()));
    }
}

TEST_F(UploadTest, MethodAndDestinationChecks) {
    files.Write("f.txt", "x");
    std::string folder = Share(files.str());
    std::string file = Share((files.path() / "f.txt").string());
    // A GET on the upload route is 405.
    auto get = Get("/api/upload?share_id=" + folder);
    EXPECT_EQ(get.status, 405);
    EXPECT_EQ(get.body, "Method not allowed\n");
    const std::string body = formBody({{"files", "a.txt", "a"}});
    // A share of a single file, a file inside a folder share and a missing subpath are each
    // refused with the same 400 and message.
    for (auto [id, sub] :
         {std::pair{file, ""}, std::pair{folder, "f.txt"}, std::pair{folder, "none"}}) {
        SCOPED_TRACE(sub);
        auto r = upload(id, sub, body);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, "Upload destination must be a directory\n");
    }
    auto r = upload("ffffffffffffffff", "", body);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, "share not found\n");
    // None of the refused requests wrote anything beside f.txt.
    EXPECT_EQ(entries(files.path()), std::vector<std::string>{"f.txt"});
}

// A client that goes away mid-body: the old file stays byte for byte, the
// finished first part is not moved in either, and no temporary file remains.
TEST_F(UploadTest, InterruptedBodyChangesNothing) {
    files.Write("a.txt", "old a");
    files.Write("b.txt", "old b");
    std::string id = Share(files.str());
    std::string body =
        formBody({{"files", "a.txt", "new a"}, {"files", "b.txt", std::string(1 << 20, 'n')}});
    // Half the body: the a.txt part is complete, while b.txt, a MiB long, breaks off; the
    // Content-Length still claims the whole body, so the server waits for more.
    std::string sent = body.substr(0, body.size() / 2);
    std::string request =
        "POST /api/upload?share_id=" + id +
        " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + sent;
    testing_support::Exchange(port, request, false, std::chrono::milliseconds(300));

    // Polls for up to five seconds, 100 times 50 ms, until the temporaries are gone and only the
    // two old files remain.
    for (int i = 0; i < 100 && entries(files.path()).size() != 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(entries(files.path()), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(readFile(files.path() / "a.txt"), "old a");
    EXPECT_EQ(readFile(files.path() / "b.txt"), "old b");
    // The server still answers other requests after the broken-off upload.
    EXPECT_EQ(Get("/api/browse?share_id=" + id).status, 200);
}

}  // namespace
}  // namespace server
