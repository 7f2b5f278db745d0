// Names Windows would read as another file than the one named: a stream
// after a colon, a device, a name whose trailing dots or spaces the system
// cuts. Uploads skip them and count them; sub-paths with them are 400.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "server/test_fixture.h"

namespace server {
namespace {

namespace stdfs = std::filesystem;
using testing_support::QueryEscape;

// Each name is sent as its own upload part. The first test expects the skipped count to equal the
// size of this array, so a name added here is counted without other edits.
const char* const kRefused[] = {
    "a.txt:evil",  "photo.jpg:Zone.Identifier",
    "COM\xC2\xB9", "lpt\xC2\xB3.txt",
    "nul.tar.gz",  "file.txt.",
    "file.txt ",   "file (2).",
    "b\\",         "quo%22te.txt",
};

// Returns the file names directly inside `dir`, not recursively. They are sorted so the comparison
// does not depend on the order the directory is read in.
std::vector<std::string> entries(const stdfs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(dir)) {
        out.push_back(base::fs::FromPath(e.path().filename()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

class UploadWindowsTest : public ServerTest {};

// One accepted file comes before the refused parts and one comes after. This shows that a skipped
// part neither ends the upload nor swallows the part that follows.
TEST_F(UploadWindowsTest, NamesTheSystemWouldChangeAreSkipped) {
    std::string body =
        "--B\r\nContent-Disposition: form-data; name=\"files\"; "
        "filename=\"first.txt\"\r\n\r\none\r\n";
    for (const char* name : kRefused) {
        body += std::string("--B\r\nContent-Disposition: form-data; name=\"files\"; filename=\"") +
                name + "\"\r\n\r\nrefused\r\n";
    }
    body +=
        "--B\r\nContent-Disposition: form-data; name=\"files\"; "
        "filename=\"last.txt\"\r\n\r\ntwo\r\n--B--\r\n";
    auto r = Post("/api/upload?share_id=" + Share(files.str()), body,
                  {{"Content-Type", "multipart/form-data; boundary=B"}});
    // With the ten names above, this is "uploaded":2,"skipped":10.
    EXPECT_EQ(r.body, "{\"status\":\"success\",\"uploaded\":2,\"skipped\":" +
                          std::to_string(std::size(kRefused)) + "}\n");
    // Not "a.txt" with a hidden stream, not "file.txt" for "file.txt.".
    EXPECT_EQ(entries(files.path()), (std::vector<std::string>{"first.txt", "last.txt"}));
}

TEST_F(UploadWindowsTest, SubPathsWithSuchNamesAre400) {
    // The folder and file exist, so the refusal is not a missing-target answer. "docs/a.txt."
    // would otherwise name the real file once its trailing dot is cut.
    files.Mkdir("docs");
    files.Write("docs/a.txt", "a");
    const std::string id = Share(files.str());
    const char* const subPaths[] = {
        "docs/a.txt:Zone.Identifier",
        "docs/a.txt::$DATA",
        "C:/Windows",
        "docs/COM\xC2\xB2",
        "docs/CON",
        "docs.",
        "docs /a.txt",
        "docs/a.txt.",
    };
    for (const char* sub : subPaths) {
        for (const char* endpoint :
             {"/api/browse", "/api/download", "/api/preview", "/api/zip", "/api/thumbnail"}) {
            SCOPED_TRACE(std::string(endpoint) + " " + sub);
            auto r =
                Get(std::string(endpoint) + "?share_id=" + id + "&subpath=" + QueryEscape(sub));
            EXPECT_EQ(r.status, 400);
            EXPECT_EQ(r.body, "invalid path: name not allowed\n");
        }
        SCOPED_TRACE(std::string("upload ") + sub);
        auto r =
            UploadFile("/api/upload?share_id=" + id + "&subpath=" + QueryEscape(sub), "x.txt", "x");
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, "invalid path: name not allowed\n");
    }
    // No refused upload left a file behind: docs still holds only the file written at the start.
    EXPECT_EQ(entries(files.path() / "docs"), std::vector<std::string>{"a.txt"});
}

}  // namespace
}  // namespace server
