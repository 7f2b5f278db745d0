/*
 * Tests the attachment header builder against a table of names, and the download and preview
 * endpoints through the server fixture. The endpoint tests cover content types chosen by extension
 * and the sandbox policy for scriptable pages. They also cover attachment headers, byte ranges
 * with conditional requests, single-file shares and error replies.
 */
#include <gtest/gtest.h>

#include "server/disposition.h"
#include "server/test_fixture.h"

namespace server {
namespace {

using testing_support::QueryEscape;

TEST(AttachmentDisposition, EscapesQuotesAndDropsControls) {
    // The literal "tab\tdel\x7f" is split from "c1..." because a hex escape takes every hex digit
    // that follows it, so \x7fc1 would be read as one escape. Tab, DEL and the C1 control U+0085
    // (bytes C2 85) are all dropped.
    struct Row {
        std::string name;
        std::string want;
    } rows[] = {
        {"report.pdf", "attachment; filename=\"report.pdf\"; filename*=UTF-8''report.pdf"},
        {"my file (1).txt",
         "attachment; filename=\"my file (1).txt\"; filename*=UTF-8''my%20file%20%281%29.txt"},
        {"a\"b\\c.txt", "attachment; filename=\"a\\\"b\\\\c.txt\"; filename*=UTF-8''a%22b%5Cc.txt"},
        {"line\r\nX-Evil: 1.txt",
         "attachment; filename=\"lineX-Evil: 1.txt\"; filename*=UTF-8''lineX-Evil%3A%201.txt"},
        {"Grüße.txt", "attachment; filename=\"Grüße.txt\"; filename*=UTF-8''Gr%C3%BC%C3%9Fe.txt"},
        {"tab\tdel\x7f"
         "c1\xc2\x85.txt",
         "attachment; filename=\"tabdelc1.txt\"; filename*=UTF-8''tabdelc1.txt"},
        {"bad\xff.txt",
         "attachment; filename=\"bad\xef\xbf\xbd.txt\"; filename*=UTF-8''bad%EF%BF%BD.txt"},
        {"x;y=z.zip", "attachment; filename=\"x;y=z.zip\"; filename*=UTF-8''x%3By%3Dz.zip"},
    };
    // Space, parentheses, ';' and '=' stay raw inside the quotes but are percent-encoded in
    // filename*. The invalid byte FF first becomes U+FFFD, which is EF BF BD.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(AttachmentDisposition(row.name), row.want);
    }
}

class FilesTest : public ServerTest {
 protected:
    // The subpath key is always sent, even when empty.
    std::string url(const char* endpoint, const std::string& id, const std::string& subPath) {
        return std::string("/api/") + endpoint + "?share_id=" + id +
               "&subpath=" + QueryEscape(subPath);
    }
};

// Preview picks the type from the lower-cased extension alone: "photo.JPG" is image/jpeg though
// its content is not. A name with no extension gets application/octet-stream.
TEST_F(FilesTest, PreviewTypesByExtension) {
    struct Row {
        const char* name;
        const char* content;
        const char* type;
    } rows[] = {
        {"photo.JPG", "not really a jpeg", "image/jpeg"},
        {"notes.md", "# Notes", "text/plain; charset=utf-8"},
        {"main.rs", "fn main() {}", "text/plain; charset=utf-8"},
        {"data.bin", "hello", "application/octet-stream"},
        {"README", "plain text, no extension", "application/octet-stream"},
        {"page.html", "<p>hi</p>", "text/html; charset=utf-8"},
    };
    for (const auto& row : rows) files.Write(row.name, row.content);
    std::string id = Share(files.str());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto r = Get(url("preview", id, row.name));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.Header("Content-Type"), row.type);
        EXPECT_EQ(r.body, row.content);
        // Preview never sends Content-Disposition, so the browser shows the file inline.
        EXPECT_FALSE(r.HasHeader("Content-Disposition"));
    }
    // Pages opened from their preview link cannot script this site.
    EXPECT_EQ(Get(url("preview", id, "page.html")).Header("Content-Security-Policy"), "sandbox");
    // The sandbox policy goes only on scriptable types such as text/html; an image gets none.
    EXPECT_FALSE(Get(url("preview", id, "photo.JPG")).HasHeader("Content-Security-Policy"));
}

// Download sets only the disposition itself and leaves the Content-Type to the serving step.
TEST_F(FilesTest, DownloadIsAnAttachmentTypedByTheServingStep) {
    files.Write("docs/report.pdf", "%PDF-1.4 body");
    files.Write("docs/noext", "plain words");
    std::string id = Share(files.str());
    auto r = Get(url("download", id, "docs/report.pdf"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Disposition"),
              "attachment; filename=\"report.pdf\"; filename*=UTF-8''report.pdf");
    EXPECT_EQ(r.Header("Content-Type"), "application/pdf");
    // "%PDF-1.4 body" is 13 bytes: 8 for "%PDF-1.4", 1 for the space and 4 for "body".
    EXPECT_EQ(r.Header("Content-Length"), "13");
    EXPECT_EQ(r.body, "%PDF-1.4 body");
    // No extension: the content decides.
    EXPECT_EQ(Get(url("download", id, "docs/noext")).Header("Content-Type"),
              "text/plain; charset=utf-8");
}

TEST_F(FilesTest, RangesAndConditionalRequests) {
    std::string content;
    // 1000 bytes, cycling a to z, so each range slice has distinct content to compare.
    for (int i = 0; i < 1000; ++i) content += static_cast<char>('a' + i % 26);
    files.Write("clip.mp4", content);
    std::string id = Share(files.str());
    for (const char* endpoint : {"preview", "download"}) {
        SCOPED_TRACE(endpoint);
        // bytes=0-99 is inclusive, so 100 bytes come back, and Content-Range states the full size
        // of 1000.
        auto part = Get(url(endpoint, id, "clip.mp4"), {{"Range", "bytes=0-99"}});
        EXPECT_EQ(part.status, 206);
        EXPECT_EQ(part.body, content.substr(0, 100));
        EXPECT_EQ(part.Header("Content-Range"), "bytes 0-99/1000");
        EXPECT_EQ(part.Header("Content-Length"), "100");

        auto whole = Get(url(endpoint, id, "clip.mp4"));
        ASSERT_EQ(whole.status, 200);
        EXPECT_EQ(whole.Header("Accept-Ranges"), "bytes");
        std::string lastModified = whole.Header("Last-Modified");
        ASSERT_FALSE(lastModified.empty());
        // Sending back the same Last-Modified value gives 304 with an empty body.
        auto again = Get(url(endpoint, id, "clip.mp4"), {{"If-Modified-Since", lastModified}});
        EXPECT_EQ(again.status, 304);
        EXPECT_EQ(again.body, "");
    }
}

TEST_F(FilesTest, SingleFileShareTakesNoSubPath) {
    files.Write("only.txt", "the file");
    std::string id = Share((files.path() / "only.txt").string());
    for (const char* endpoint : {"preview", "download"}) {
        for (const char* subPath : {"", "/"}) {
            SCOPED_TRACE(std::string(endpoint) + " '" + subPath + "'");
            auto r = Get(url(endpoint, id, subPath));
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(r.body, "the file");
        }
        // Naming the file again under its own share is refused, the same as for browse.
        auto r = Get(url(endpoint, id, "only.txt"));
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.body, "item is a single file, subpath not allowed\n");
    }
}

TEST_F(FilesTest, Errors) {
    files.Write("docs/a.txt", "a");
    std::string id = Share(files.str());
    struct Row {
        const char* endpoint;
        std::string id;
        const char* subPath;
        int status;
        const char* body;
    } rows[] = {
        {"download", id, "docs", 400, "Invalid file download target\n"},
        {"download", id, "", 400, "Invalid file download target\n"},
        {"download", id, "docs/missing.txt", 400, "Invalid file download target\n"},
        {"preview", id, "docs", 400, "Invalid preview target\n"},
        {"preview", id, "docs/missing.txt", 400, "Invalid preview target\n"},
        {"download", "ffffffffffffffff", "docs/a.txt", 403, "share not found\n"},
        {"preview", "ffffffffffffffff", "docs/a.txt", 403, "share not found\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.endpoint) + " " + row.subPath);
        auto r = Get(url(row.endpoint, row.id, row.subPath));
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.body, row.body);
        EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
    }
}

}  // namespace
}  // namespace server
