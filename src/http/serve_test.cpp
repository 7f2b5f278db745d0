/*
 * End-to-end tests that send raw requests to a TestServer and check status, headers and bodies.
 * The fixture writes four files into a temporary folder, records the modification time of
 * data.bin, and its handler maps the request path to a file there, presetting Content-Type from a
 * "type" query. A pattern file makes a misplaced byte show, and multipart bodies are split by a
 * parser of their own. Ranged replies are checked on the loop and on a worker, and the static set
 * is checked for lookups, redirects and ranges.
 */
#include "http/serve.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "http/range.h"
#include "http/wire_test.h"
#include "testing/temp_dir.h"

namespace http {
namespace {

using testing::Exchange;
using testing::Reply;
using testing::TestServer;
using testing::Wire;

// Builds a request with a Host header; `extra` must bring its own CRLF-ended header lines, and the
// final CRLF ends the headers, with no body.
std::string get(std::string_view target, std::string_view extra = "",
                std::string_view method = "GET") {
    return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: h\r\n" +
           std::string(extra) + "\r\n";
}

// Content whose every byte tells its offset, so a misplaced range shows.
std::string pattern(std::size_t n) {
    // The letter at offset i is 'a' + (7i + i/26) mod 26: offset 0 is 'a', 1 is 'h', 26 is 'b'.
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return s;
}

// One part of a multipart reply: its Content-Range and Content-Type values and its bytes.
struct Part {
    std::string contentRange, contentType, body;
};

// Splits a multipart/byteranges body on its own, independent of the writer.
std::vector<Part> parseMultipart(const std::string& contentType, const std::string& body) {
    std::vector<Part> parts;
    const std::string key = "boundary=";
    // The boundary is taken to the end of the Content-Type value.
    std::size_t at = contentType.find(key);
    if (at == std::string::npos) return parts;
    std::string delim = "--" + contentType.substr(at + key.size());
    std::size_t pos = body.find(delim);
    while (pos != std::string::npos) {
        pos += delim.size();
        // "--" right after a delimiter marks the closing one.
        if (body.compare(pos, 2, "--") == 0) break;
        pos += 2;  // CRLF
        std::size_t headEnd = body.find("\r\n\r\n", pos);
        // The next delimiter is searched with its leading CRLF, which belongs to the delimiter,
        // not to the part's bytes.
        std::size_t next = body.find("\r\n" + delim, headEnd);
        // Any malformed body gives no parts at all, so the part count assertion fails.
        if (headEnd == std::string::npos || next == std::string::npos) return {};
        Part p;
        std::string head = body.substr(pos, headEnd - pos);
        std::size_t line = 0;
        while (line < head.size()) {
            std::size_t eol = head.find("\r\n", line);
            if (eol == std::string::npos) eol = head.size();
            std::string l = head.substr(line, eol - line);
            if (l.starts_with("Content-Range: ")) p.contentRange = l.substr(15);
            if (l.starts_with("Content-Type: ")) p.contentType = l.substr(14);
            // Steps over the CRLF; the last line has none and ends the loop at the head's size.
            line = eol + 2;
        }
        p.body = body.substr(headEnd + 4, next - headEnd - 4);
        parts.push_back(p);
        // Points at the next delimiter itself, which the loop then steps over.
        pos = next + 2;
    }
    return parts;
}

class ServeFileTest : public ::testing::Test {
 protected:
    ServeFileTest()
        : content_(pattern(10000)), server_([this](ResponseWriter& w, Request& r) {
              // A preset Content-Type must be kept by the server rather than replaced.
              if (!r.Query("type").empty()) w.Header().Set("Content-Type", r.Query("type"));
              ServeFile(w, r,
                        (dir_.path() /
                         std::filesystem::path(std::u8string(r.path.begin() + 1, r.path.end())))
                            .string());
          }) {
        dir_.Write("data.bin", content_);
        dir_.Write("page.html", "<p>hi</p>");
        dir_.Write("noext", "%PDF-1.4 rest");
        dir_.Write("empty.txt", "");
        // Read through the same File calls, so Last-Modified can be compared exactly.
        auto f = File::Open((dir_.path() / "data.bin").string());
        modTime_ = f->ModTime();
    }
    Reply fetch(std::string_view target, std::string_view extra = "",
                std::string_view method = "GET") {
        // A HEAD reply has a Content-Length but no body, so Exchange must not wait for one.
        return Exchange(server_.port(), get(target, extra, method), method == "HEAD");
    }

    testing_support::TempDir dir_;
    std::string content_;
    // Declared after dir_ and content_, so it is constructed after them and destroyed before them.
    TestServer server_;
    std::int64_t modTime_ = 0;
};

TEST_F(ServeFileTest, WholeFileWithTypeLengthAndDates) {
    Reply r = fetch("/data.bin");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, content_);
    EXPECT_EQ(r.headers.Get("Content-Length"), "10000");
    EXPECT_EQ(r.headers.Get("Accept-Ranges"), "bytes");
    EXPECT_EQ(r.headers.Get("Content-Type"), "application/octet-stream");
    EXPECT_EQ(r.headers.Get("Last-Modified"), FormatHTTPDate(modTime_));
    EXPECT_FALSE(r.headers.Has("ETag"));

    EXPECT_EQ(fetch("/page.html").headers.Get("Content-Type"), "text/html; charset=utf-8");
    // "noext" has no extension, so its first bytes decide the type.
    EXPECT_EQ(fetch("/noext").headers.Get("Content-Type"), "application/pdf");  // sniffed
    EXPECT_EQ(fetch("/data.bin?type=image/png").headers.Get("Content-Type"), "image/png");

    // An empty file is a normal 200 with length 0, not a range or read error.
    Reply empty = fetch("/empty.txt");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.headers.Get("Content-Length"), "0");
}

TEST_F(ServeFileTest, HeadSendsHeadersOnly) {
    // One connection for both requests: if the HEAD reply had carried body bytes, the second reply
    // would not start with "<p>hi</p>".
    Wire c(server_.port());
    c.Send(get("/data.bin", "", "HEAD"));
    Reply r = c.Read(true);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.Get("Content-Length"), "10000");
    c.Send(get("/page.html"));
    EXPECT_EQ(c.Read().body, "<p>hi</p>");  // nothing of data.bin in between
}

TEST_F(ServeFileTest, SingleRanges) {
    struct Row {
        std::string range;
        std::uint64_t start, length;
    };
    // The last row ends past the content and is clipped to 5000 bytes.
    const Row rows[] = {
        {"bytes=0-99", 0, 100},
        {"bytes=9990-", 9990, 10},
        {"bytes=-25", 9975, 25},
        {"bytes=5000-99999", 5000, 5000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.range);
        Reply r = fetch("/data.bin", "Range: " + row.range + "\r\n");
        EXPECT_EQ(r.status, 206);
        EXPECT_EQ(r.body, content_.substr(row.start, row.length));
        EXPECT_EQ(r.headers.Get("Content-Length"), std::to_string(row.length));
        EXPECT_EQ(r.headers.Get("Content-Range"), ContentRange({row.start, row.length}, 10000));
    }
    Reply head = fetch("/data.bin", "Range: bytes=0-99\r\n", "HEAD");
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(head.headers.Get("Content-Length"), "100");
}

TEST_F(ServeFileTest, SeveralRangesAsMultipart) {
    // The suffix -2 of the 9-byte page is bytes 7-8; spaces after commas are allowed.
    Reply r = fetch("/page.html", "Range: bytes=0-1, 4-5,-2\r\n");
    ASSERT_EQ(r.status, 206);
    // Content-Length equal to the body shows the precomputed multipart length is exact.
    EXPECT_EQ(r.headers.Get("Content-Length"), std::to_string(r.body.size()));
    std::string type = r.headers.Get("Content-Type");
    EXPECT_TRUE(type.starts_with("multipart/byteranges; boundary=")) << type;
    auto parts = parseMultipart(type, r.body);
    ASSERT_EQ(parts.size(), 3u);
    const std::string page = "<p>hi</p>";
    EXPECT_EQ(parts[0].body, page.substr(0, 2));
    EXPECT_EQ(parts[0].contentRange, "bytes 0-1/9");
    EXPECT_EQ(parts[1].body, page.substr(4, 2));
    EXPECT_EQ(parts[2].body, page.substr(7, 2));
    EXPECT_EQ(parts[2].contentRange, "bytes 7-8/9");
    for (const Part& p : parts) EXPECT_EQ(p.contentType, "text/html; charset=utf-8");
}

// "bytes=a-b,c-d,..." for `n` ranges of `length` bytes, `step` apart.
std::string evenRanges(std::uint64_t n, std::uint64_t length, std::uint64_t step) {
    // For n 2, length 1000 and step 12000: "bytes=0-999,12000-12999".
    std::string h = "bytes=";
    for (std::uint64_t i = 0; i < n; ++i) {
        h +=
            (i ? "," : "") + std::to_string(i * step) + "-" + std::to_string(i * step + length - 1);
    }
    return h;
}

// Several ranges of a file larger than the writer copies inline, wherever a
// handler runs: on the loop or on a worker.
TEST(ServeFileRanges, PartsOrTheWholeFile) {
    testing_support::TempDir dir;
    const std::uint64_t size = 200000;
    const std::string content = pattern(size);
    dir.Write("big.bin", content);
    const std::string path = (dir.path() / "big.bin").string();
    using Parts = std::vector<ByteRange>;
    Parts sixteen;
    // The last of these starts at 180000 and ends at 180999, inside the 200000 bytes.
    for (std::uint64_t i = 0; i < 16; ++i) sixteen.push_back({i * 12000, 1000});
    // 9000 copies of the same byte: over the limit and overlapping, so the whole file is sent.
    std::string zeros = "bytes=0-0";
    for (int i = 1; i < 9000; ++i) zeros += ",0-0";
    struct Row {
        std::string label, range;
        Parts parts;  // none: the whole file, 200
    };
    // Parts come back in the order asked, not sorted. With step 11000 the seventeen ranges all
    // fit, so only their count sends the whole file; the suffix -50000 is bytes 150000 to 199999,
    // which overlap 100000-160000.
    const Row rows[] = {
        {"two halves", "bytes=0-99999,100000-199999", {{0, 100000}, {100000, 100000}}},
        {"out of order, one small", "bytes=150000-,10-19", {{150000, 50000}, {10, 10}}},
        {"adjacent", "bytes=0-19999,20000-39999,-10", {{0, 20000}, {20000, 20000}, {199990, 10}}},
        {"sixteen", evenRanges(16, 1000, 12000), sixteen},
        {"seventeen", evenRanges(17, 1000, 11000), {}},
        {"overlapping by one byte", "bytes=0-100000,100000-", {}},
        {"overlapping through a suffix", "bytes=-50000,100000-160000", {}},
        {"adding up past the size", "bytes=0-199999,0-199999", {}},
        {"nine thousand 0-0", zeros, {}},
    };
    // A fresh server per placement runs every row with the handler on the loop and then on a
    // worker.
    for (Runs where : {Runs::kOnLoop, Runs::kOnWorker}) {
        TestServer server([&](ResponseWriter& w, Request& r) { ServeFile(w, r, path); }, {},
                          [where](const Request&) { return Plan{where}; });
        for (const Row& row : rows) {
            SCOPED_TRACE(row.label + (where == Runs::kOnLoop ? " on the loop" : " on a worker"));
            Reply r = Exchange(server.port(), get("/big.bin", "Range: " + row.range + "\r\n"));
            ASSERT_TRUE(r.complete);
            EXPECT_EQ(r.headers.Get("Content-Length"), std::to_string(r.body.size()));
            if (row.parts.empty()) {
                EXPECT_EQ(r.status, 200);
                // Compared with EXPECT_TRUE, so a mismatch does not print both 200000-byte bodies.
                EXPECT_TRUE(r.body == content);
                continue;
            }
            EXPECT_EQ(r.status, 206);
            auto parts = parseMultipart(r.headers.Get("Content-Type"), r.body);
            ASSERT_EQ(parts.size(), row.parts.size());
            for (std::size_t i = 0; i < parts.size(); ++i) {
                const ByteRange& want = row.parts[i];
                EXPECT_EQ(parts[i].contentRange, ContentRange(want, size));
                EXPECT_EQ(parts[i].contentType, "application/octet-stream");
                EXPECT_TRUE(parts[i].body == content.substr(want.start, want.length))
                    << "part " << i;
            }
        }
    }
}

TEST_F(ServeFileTest, UnsatisfiableAndInvalidRanges) {
    // bytes=10000- starts at the end of 10000 bytes, so nothing overlaps and the size is reported;
    // bytes=9-1 is reversed and invalid, with no Content-Range.
    Reply r = fetch("/data.bin", "Range: bytes=10000-\r\n");
    EXPECT_EQ(r.status, 416);
    EXPECT_EQ(r.headers.Get("Content-Range"), "bytes */10000");
    Reply bad = fetch("/data.bin", "Range: bytes=9-1\r\n");
    EXPECT_EQ(bad.status, 416);
    // A header in any other form is refused too.
    EXPECT_EQ(fetch("/data.bin", "Range: bytes 1-2\r\n").status, 416);
}

TEST_F(ServeFileTest, ConditionalRequests) {
    const std::string same = FormatHTTPDate(modTime_);
    const std::string older = FormatHTTPDate(modTime_ - 10);
    // The same second means not modified: 304 with no body and no Content-Type, while a date 10
    // seconds older gives 200.
    Reply notModified = fetch("/data.bin", "If-Modified-Since: " + same + "\r\n");
    EXPECT_EQ(notModified.status, 304);
    EXPECT_EQ(notModified.body, "");
    EXPECT_FALSE(notModified.headers.Has("Content-Type"));
    EXPECT_EQ(fetch("/data.bin", "If-Modified-Since: " + older + "\r\n").status, 200);

    Reply failed = fetch("/data.bin", "If-Unmodified-Since: " + older + "\r\n");
    EXPECT_EQ(failed.status, 412);
    EXPECT_EQ(fetch("/data.bin", "If-Unmodified-Since: " + same + "\r\n").status, 200);

    Reply ranged = fetch("/data.bin", "Range: bytes=0-9\r\nIf-Range: " + same + "\r\n");
    EXPECT_EQ(ranged.status, 206);
    EXPECT_EQ(ranged.body, content_.substr(0, 10));
    // An older If-Range date is not an exact match, so Range is dropped and the whole file is sent
    // with 200.
    Reply stale = fetch("/data.bin", "Range: bytes=0-9\r\nIf-Range: " + older + "\r\n");
    EXPECT_EQ(stale.status, 200);
    EXPECT_EQ(stale.body, content_);
}

TEST_F(ServeFileTest, OpenFailures) {
    Reply missing = fetch("/nothing-here");
    EXPECT_EQ(missing.status, 404);
    // The error body ends with a newline.
    EXPECT_EQ(missing.body, "404 page not found\n");
    // "/" maps to the temporary folder itself, which opens but is not served.
    EXPECT_EQ(fetch("/").status, 404);  // the folder itself
}

TEST(ServeStatic, SiteRootFileSet) {
    struct Entry {
        std::string_view name, data;
    };
    const Entry files[] = {{"index.html", "<!doctype html>page"},
                           {"app.js", "console.log(1)"},
                           {"style.css", "body{}"}};
    // ServeStatic searches the array by name for each request.
    TestServer s([&](ResponseWriter& w, Request& r) { ServeStatic(w, r, files); });
    struct Row {
        std::string target;
        int status;
        std::string type, body, location;
    };
    // "/api" names no entry and gets a 404; "/app.js/" names a file as a folder and is pointed
    // back at it.
    const Row rows[] = {
        {"/", 200, "text/html; charset=utf-8", "<!doctype html>page", ""},
        {"/app.js", 200, "text/javascript; charset=utf-8", "console.log(1)", ""},
        {"/style.css", 200, "text/css; charset=utf-8", "body{}", ""},
        {"/index.html", 301, "", "", "./"},
        {"/index.html?x=1", 301, "", "", "./?x=1"},
        {"/favicon.ico", 404, "text/plain; charset=utf-8", "404 page not found\n", ""},
        {"/api", 404, "text/plain; charset=utf-8", "404 page not found\n", ""},
        {"/app.js/", 301, "", "", "../app.js"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target);
        Reply r = Exchange(s.port(), get(row.target));
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.headers.Get("Location"), row.location);
        if (row.status != 301) {
            EXPECT_EQ(r.headers.Get("Content-Type"), row.type);
            EXPECT_EQ(r.body, row.body);
        }
        // Entries carry time 0, so no reply has Last-Modified.
        EXPECT_FALSE(r.headers.Has("Last-Modified"));
    }
    // bytes=8- of the 14-byte "console.log(1)" is {8, 6}: "log(1)" and "bytes 8-13/14".
    Reply range = Exchange(s.port(), get("/app.js", "Range: bytes=8-\r\n"));
    EXPECT_EQ(range.status, 206);
    EXPECT_EQ(range.body, "log(1)");
    EXPECT_EQ(range.headers.Get("Content-Range"), "bytes 8-13/14");
}

}  // namespace
}  // namespace http
