/*
 * Drives the resumable upload endpoint end to end over HTTP against a server from the ServerTest
 * fixture, checking reply statuses, headers and what lands on disk in the shared files folder and
 * in the uploads records folder under config. The fixture shares the files folder and wraps
 * creation, PATCH and HEAD. restart() swaps in a new server over the same manager and config, so
 * records written by one server are read by the next. The tests cover the protocol steps, creation
 * with data, deferred length, termination, restarts, expiry, one writer at a time, placement and
 * conflicts, the modification time, the per-client cap and access gating.
 */
#include "server/resumable.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/crypto.h"
#include "base/json.h"
#include "http/url.h"
#include "server/test_fixture.h"

namespace server {
namespace {

namespace stdfs = std::filesystem;
namespace asio = boost::asio;
using Headers = std::vector<std::pair<std::string, std::string>>;
using testing_support::Reply;

// Every request but OPTIONS carries this version; a creation without it, or with another version,
// gets 412.
const std::pair<std::string, std::string> kTus{"Tus-Resumable", "1.0.0"};
// PATCH bodies need this content type; without it the reply is 415.
const std::pair<std::string, std::string> kPiece{"Content-Type", "application/offset+octet-stream"};

std::string readFile(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds an Upload-Checksum value: the algorithm name, a space, then the base64 of the raw SHA-1
// digest bytes.
std::string sha1Header(std::string_view data) {
    base::crypto::Sha1 sha;
    sha.Update(data);
    auto d = sha.Digest();
    return "sha1 " + base::crypto::Base64({reinterpret_cast<const char*>(d.data()), d.size()});
}

// "key base64" pairs, as clients write Upload-Metadata.
std::string metadata(const Headers& pairs) {
    std::string out;
    // Keys go out raw and values base64-encoded, with commas only between pairs, the form
    // ParsePlace splits.
    for (const auto& [k, v] : pairs)
        out += (out.empty() ? "" : ",") + k + " " + base::crypto::Base64(v);
    return out;
}

// The names in `dir`, upload temporaries included.
std::vector<std::string> names(const stdfs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    // Sorted so that comparisons do not depend on directory order; an empty result also shows that
    // no temporary was left.
    std::ranges::sort(out);
    return out;
}

class ResumableTest : public ServerTest {
 protected:
    void SetUp() override {
        ServerTest::SetUp();
        // The files folder is shared in every test, and its id fills share_id in the metadata.
        id = Share(files.str());
    }

    Reply send(const std::string& method, const std::string& target, Headers headers,
               const std::string& body = "") {
        return testing_support::Fetch(port, method, target, headers, body);
    }
    // Creates an upload of `length` bytes named `name`; returns its URL.
    std::string create(std::uint64_t length, Headers meta = {}, const std::string& name = "f.bin") {
        // share_id and filename always lead, so extra metadata must not repeat them, because the
        // store refuses a key given twice.
        meta.insert(meta.begin(), {{"share_id", id}, {"filename", name}});
        Reply r = send(
            "POST", "/api/uploads",
            {kTus, {"Upload-Length", std::to_string(length)}, {"Upload-Metadata", metadata(meta)}});
        // EXPECT rather than ASSERT, so a failed creation returns an empty Location and the test
        // goes on; some callers check the URL themselves.
        EXPECT_EQ(r.status, 201) << r.body;
        return r.Header("Location");
    }
    Reply patch(const std::string& url, std::uint64_t offset, const std::string& body,
                Headers more = {}) {
        Headers h{kTus, kPiece, {"Upload-Offset", std::to_string(offset)}};
        h.insert(h.end(), more.begin(), more.end());
        return send("PATCH", url, h, body);
    }
    std::string offsetOf(const std::string& url) {
        return send("HEAD", url, {kTus}).Header("Upload-Offset");
    }
    // Stops the server and starts another on the same registry and records.
    void restart() {
        // The old server stops first. The new one reuses the manager and the config folder, so
        // records and shared files carry over and only the port changes.
        srv.reset();
        srv = std::make_unique<Server>(*manager, 0, web::staticFS(), std::vector<std::string>{},
                                       base::fs::FromPath(config.path() / "thumbnails"));
        // Port 0 takes a free port, which is stored so later requests reach the new server; upload
        // URLs hold no port and stay valid.
        port = srv->StartOnPorts({0}, {}, http::Interfaces::kLoopback).value();
    }

    std::string id;
};

// One upload taken through the protocol step by step: every reply's status
// and the offset it names.
TEST_F(ResumableTest, ProtocolStepByStep) {
    Reply options = send("OPTIONS", "/api/uploads", {});
    EXPECT_EQ(options.status, 204);
    EXPECT_EQ(options.Header("Tus-Version"), "1.0.0");
    EXPECT_EQ(options.Header("Tus-Checksum-Algorithm"), "sha1");
    EXPECT_NE(options.Header("Tus-Extension").find("creation-with-upload"), std::string::npos);
    EXPECT_NE(options.Header("Tus-Max-Size"), "");

    const std::string meta = metadata({{"share_id", id}, {"filename", "doc.txt"}});
    // Each creation here must be refused before any data is kept. One byte past 2^40
    // (1099511627777) is too large (413), while 2^40 itself passes that check and fails for lack
    // of disk space (507).
    struct Creation {
        const char* what;
        Headers headers;
        int status;
    } refused[] = {
        {"no version", {{"Upload-Length", "12"}, {"Upload-Metadata", meta}}, 412},
        {"another version",
         {{"Tus-Resumable", "0.2.2"}, {"Upload-Length", "12"}, {"Upload-Metadata", meta}},
         412},
        {"no length", {kTus, {"Upload-Metadata", meta}}, 400},
        {"length not a number", {kTus, {"Upload-Length", "-1"}, {"Upload-Metadata", meta}}, 400},
        {"past the largest",
         {kTus, {"Upload-Length", "1099511627777"}, {"Upload-Metadata", meta}},
         413},
        {"more than the disk holds",
         {kTus, {"Upload-Length", "1099511627776"}, {"Upload-Metadata", meta}},
         507},
        {"metadata not base64",
         {kTus, {"Upload-Length", "12"}, {"Upload-Metadata", "share_id %%"}},
         400},
        {"no file name",
         {kTus, {"Upload-Length", "12"}, {"Upload-Metadata", metadata({{"share_id", id}})}},
         400},
        {"unknown share",
         {kTus,
          {"Upload-Length", "12"},
          {"Upload-Metadata", metadata({{"share_id", "nope"}, {"filename", "a"}})}},
         403},
    };
    for (const auto& c : refused) {
        Reply r = send("POST", "/api/uploads", c.headers);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        // Every refusal, even one for a missing version, still names the version the server
        // speaks.
        EXPECT_EQ(r.Header("Tus-Resumable"), "1.0.0") << c.what;
    }
    EXPECT_EQ(names(files.path()), std::vector<std::string>{}) << "a refused upload left data";

    const std::string url = create(12, {}, "doc.txt");
    ASSERT_TRUE(url.starts_with("/api/uploads/")) << url;
    Reply head = send("HEAD", url, {kTus});
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.Header("Upload-Length"), "12");
    EXPECT_EQ(head.Header("Cache-Control"), "no-store");
    EXPECT_NE(head.Header("Upload-Expires"), "");

    // Steps run in order against one 12-byte upload: the offset is 5 after "hello", 9 after " wor"
    // and 12 after "ld!", giving "hello world!". A wrong offset (409) or a failed checksum (460)
    // leaves it at 5, and 4 bytes at 9 would end at 13, past the length (413).
    struct Step {
        const char* what;
        std::uint64_t offset;
        std::string body;
        Headers more;
        int status;
        std::string offsetAfter;
    } steps[] = {
        {"first piece", 0, "hello", {}, 204, "5"},
        {"an offset behind", 3, "lo wo", {}, 409, "5"},
        {"an offset ahead", 7, "or", {}, 409, "5"},
        {"a checksum that fails", 5, " wor", {{"Upload-Checksum", sha1Header(" woX")}}, 460, "5"},
        {"another algorithm", 5, " wor", {{"Upload-Checksum", "md5 AAAA"}}, 400, ""},
        {"a checksum that holds", 5, " wor", {{"Upload-Checksum", sha1Header(" wor")}}, 204, "9"},
        {"past the length", 9, "ld!!", {}, 413, ""},
        {"the last piece", 9, "ld!", {}, 204, "12"},
    };
    for (const auto& s : steps) {
        Reply r = patch(url, s.offset, s.body, s.more);
        EXPECT_EQ(r.status, s.status) << s.what << ": " << r.body;
        if (!s.offsetAfter.empty()) {
            EXPECT_EQ(r.Header("Upload-Offset"), s.offsetAfter) << s.what;
        }
        // The file's name appears only with the last byte; until then the bytes sit in a
        // temporary.
        if (s.offsetAfter != "12") {
            EXPECT_FALSE(stdfs::exists(files.path() / "doc.txt")) << s.what;
        }
    }
    EXPECT_EQ(readFile(files.path() / "doc.txt"), "hello world!");
    EXPECT_EQ(names(files.path()), std::vector<std::string>{"doc.txt"});
    // A finished upload is forgotten.
    EXPECT_EQ(send("HEAD", url, {kTus}).status, 404);
    EXPECT_EQ(patch(url, 12, "").status, 404);
    // The content type is checked before the upload is looked up: this URL is already gone, yet
    // the reply is 415, not 404.
    EXPECT_EQ(send("PATCH", url, {kTus, {"Upload-Offset", "0"}}, "x").status, 415);
    EXPECT_EQ(send("HEAD", "/api/uploads/nothing-like-an-id", {kTus}).status, 404);
    EXPECT_EQ(send("GET", url, {kTus}).status, 405);
}

TEST_F(ResumableTest, CreationWithUploadDeferredLengthAndEmptyFiles) {
    // Creation with upload: five of the six bytes ride on the POST, and the reply's offset shows
    // they were kept.
    Reply r = send("POST", "/api/uploads",
                   {kTus,
                    kPiece,
                    {"Upload-Length", "6"},
                    {"Upload-Metadata", metadata({{"share_id", id}, {"filename", "at-once.txt"}})}},
                   "at-on");
    EXPECT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.Header("Upload-Offset"), "5");
    EXPECT_EQ(patch(r.Header("Location"), 5, "c").status, 204);
    EXPECT_EQ(readFile(files.path() / "at-once.txt"), "at-onc");

    r = send("POST", "/api/uploads",
             {kTus,
              {"Upload-Defer-Length", "1"},
              {"Upload-Metadata", metadata({{"share_id", id}, {"filename", "later.txt"}})}});
    ASSERT_EQ(r.status, 201) << r.body;
    const std::string url = r.Header("Location");
    EXPECT_EQ(send("HEAD", url, {kTus}).Header("Upload-Defer-Length"), "1");
    EXPECT_EQ(patch(url, 0, "abc").status, 204);
    // A length of 2 is below the 3 bytes already written and is refused; 6 is accepted with the
    // last 3 bytes, which completes the file.
    EXPECT_EQ(patch(url, 3, "def", {{"Upload-Length", "2"}}).status, 400) << "shorter than sent";
    EXPECT_EQ(patch(url, 3, "def", {{"Upload-Length", "6"}}).status, 204);
    EXPECT_EQ(readFile(files.path() / "later.txt"), "abcdef");

    // A zero-length upload is complete at creation, so its file exists without any PATCH.
    create(0, {}, "empty.txt");
    EXPECT_TRUE(stdfs::exists(files.path() / "empty.txt"));
    EXPECT_EQ(srv->GetActualPort(), port);
}

TEST_F(ResumableTest, TerminationRemovesTheData) {
    const std::string url = create(10);
    ASSERT_EQ(patch(url, 0, "12345").status, 204);
    // With half the bytes sent, the only entry is the temporary, which sits in the target folder
    // itself.
    EXPECT_EQ(names(files.path()).size(), 1u) << "the data lies beside the file's place";
    EXPECT_EQ(send("DELETE", url, {kTus}).status, 204);
    EXPECT_EQ(send("HEAD", url, {kTus}).status, 404);
    EXPECT_EQ(send("DELETE", url, {kTus}).status, 404);
    EXPECT_EQ(names(files.path()), std::vector<std::string>{});
    // Neither the data nor the record outlives a termination, though the records folder itself
    // remains.
    EXPECT_EQ(names(config.path() / "uploads"), std::vector<std::string>{});
}

// An upload outlives the server: the next one takes it up at the recorded
// offset, and bytes written after the record (a restart in the middle of a
// piece) are sent again.
TEST_F(ResumableTest, RestartInTheMiddle) {
    const std::string url = create(9);
    ASSERT_EQ(patch(url, 0, "abc").status, 204);
    restart();
    EXPECT_EQ(offsetOf(url), "3");
    ASSERT_EQ(names(files.path()).size(), 1u);
    // Appends three bytes to the temporary without updating the record, as a crash mid-piece
    // could. The offset stays 3, so a PATCH at 6 is refused and the one at 3 writes over those
    // bytes, giving abcdefghi.
    std::ofstream(files.path() / names(files.path())[0], std::ios::app) << "XYZ";
    EXPECT_EQ(patch(url, 6, "ghi").status, 409);
    EXPECT_EQ(patch(url, 3, "def").status, 204);
    EXPECT_EQ(patch(url, 6, "ghi").status, 204);
    EXPECT_EQ(readFile(files.path() / "f.bin"), "abcdefghi");
}

TEST_F(ResumableTest, AnUploadIdleForADayIsRemovedWithItsData) {
    const std::string url = create(9);
    ASSERT_EQ(patch(url, 0, "abc").status, 204);
    // The record lies in the uploads folder under config, named by the last URL segment plus
    // .json.
    const stdfs::path record =
        config.path() / "uploads" / (url.substr(url.rfind('/') + 1) + ".json");
    auto doc = base::json::DecodeFirst(readFile(record)).value();
    // Moves the last progress 25 hours back in the record itself; the next server reads it at
    // start and must drop the upload along with its temporary and record.
    doc["touched"] = doc["touched"].get<std::int64_t>() - 25 * 3600;
    std::ofstream(record, std::ios::trunc) << base::json::Compact(doc);
    restart();
    EXPECT_EQ(send("HEAD", url, {kTus}).status, 404);
    EXPECT_EQ(names(files.path()), std::vector<std::string>{});
    EXPECT_FALSE(stdfs::exists(record));
}

// While one request writes an upload, another is refused (423) and the
// first goes on undisturbed.
TEST_F(ResumableTest, OnePatchAtATime) {
    const std::string url = create(8);
    asio::io_context io;
    // A raw socket lets the first PATCH stop halfway: Content-Length says 8 but only 4 bytes are
    // sent, so the request stays open and the upload stays busy.
    asio::ip::tcp::socket first(io);
    first.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    asio::write(first, asio::buffer("PATCH " + url +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nTus-Resumable: 1.0.0\r\n"
                                    "Content-Type: application/offset+octet-stream\r\n"
                                    "Upload-Offset: 0\r\nContent-Length: 8\r\n\r\nabcd"));
    // The first request is under way once its first bytes are written.
    for (int i = 0; i < 1000 && stdfs::file_size(files.path() / names(files.path())[0]) < 4; ++i) {
        // Polls up to 1000 times at 10 ms, about 10 seconds, until the temporary holds the first 4
        // bytes.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // While the upload is busy, another PATCH and a termination are both refused with 423.
    EXPECT_EQ(patch(url, 0, "wxyz").status, 423);
    EXPECT_EQ(send("DELETE", url, {kTus}).status, 423);
    asio::write(first, asio::buffer(std::string("efgh")));
    std::string reply;
    boost::system::error_code ec;
    // Reads up to the end of the reply headers; the error code is captured so a failed read shows
    // up in the check below instead of throwing.
    asio::read_until(first, asio::dynamic_buffer(reply), "\r\n\r\n", ec);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 204")) << reply;
    EXPECT_EQ(readFile(files.path() / "f.bin"), "abcdefgh");
}

TEST_F(ResumableTest, WhereTheFileGoesAndTheNameItTakes) {
    files.Mkdir("sub");
    files.Write("sub/taken.txt", "old");
    // Cases run in order against one sub/taken.txt. Replace writes "new" over "old", so rename
    // then finds the name taken and picks "taken (2).txt", and skip is refused at creation with
    // 409. A relativePath ending in the file's name drops that segment; one that does not keeps
    // every segment as a folder.
    struct Case {
        const char* what;
        Headers meta;
        int status;        // of the creation
        std::string path;  // where the new bytes end up
    } cases[] = {
        {"replace",
         {{"subpath", "sub"}, {"filename", "taken.txt"}, {"conflict", "replace"}},
         201,
         "sub/taken.txt"},
        {"rename",
         {{"subpath", "sub"}, {"filename", "taken.txt"}, {"conflict", "rename"}},
         201,
         "sub/taken (2).txt"},
        {"skip", {{"subpath", "sub"}, {"filename", "taken.txt"}, {"conflict", "skip"}}, 409, ""},
        {"a folder's file",
         {{"filename", "p.jpg"}, {"relativePath", "trip/day 1/p.jpg"}},
         201,
         "trip/day 1/p.jpg"},
        {"folders only",
         {{"filename", "q.jpg"}, {"relativePath", "trip/day 2"}},
         201,
         "trip/day 2/q.jpg"},
        {"a folder of ..", {{"filename", "x"}, {"relativePath", "../x"}}, 400, ""},
        {"an empty folder name", {{"filename", "x"}, {"relativePath", "a//x"}}, 400, ""},
        {"a temporary's name", {{"filename", ".upload-1-0123456789abcdef.tmp"}}, 400, ""},
        {"a bad conflict mode", {{"filename", "x"}, {"conflict", "merge"}}, 400, ""},
        {"a time that is no number", {{"filename", "x"}, {"lastModified", "soon"}}, 400, ""},
        {"a time past the year 9999",
         {{"filename", "x"}, {"lastModified", "9223372036854775807"}},
         400,
         ""},
    };
    for (const auto& c : cases) {
        Headers meta{{"share_id", id}};
        meta.insert(meta.end(), c.meta.begin(), c.meta.end());
        Reply r = send("POST", "/api/uploads",
                       {kTus, {"Upload-Length", "3"}, {"Upload-Metadata", metadata(meta)}});
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        if (r.status != 201) continue;
        Reply last = patch(r.Header("Location"), 0, "new");
        EXPECT_EQ(last.status, 204) << c.what;
        // Stored-As names the file as stored, path-escaped, so a renamed upload reports its new
        // name.
        EXPECT_EQ(last.Header("Stored-As"),
                  http::EscapePath(stdfs::path(c.path).filename().string()))
            << c.what;
        EXPECT_EQ(readFile(files.path() / c.path), "new") << c.what;
    }
}

TEST_F(ResumableTest, TheFileTakesItsLastModifiedTime) {
    const auto when =
        std::chrono::sys_days(std::chrono::year(2019) / 7 / 1) + std::chrono::hours(9);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch());
    const std::string url = create(4, {{"lastModified", std::to_string(ms.count())}}, "photo.jpg");
    ASSERT_EQ(patch(url, 0, "jpeg").status, 204);
    auto info = base::fs::Stat(base::fs::FromPath(files.path() / "photo.jpg")).value();
    EXPECT_EQ(info.mod_time.seconds, when);
}

TEST_F(ResumableTest, UnfinishedUploadsAreCappedPerClient) {
    // Each creation here stays unfinished and so counts against this client's cap; the creation
    // after the cap is refused with 429.
    for (std::size_t i = 0; i < ResumableUploads::kPerClient; ++i) {
        ASSERT_NE(create(1, {}, "f" + std::to_string(i)), "");
    }
    Reply r = send("POST", "/api/uploads",
                   {kTus,
                    {"Upload-Length", "1"},
                    {"Upload-Metadata", metadata({{"share_id", id}, {"filename", "one-more"}})}});
    EXPECT_EQ(r.status, 429);
}

// The endpoint is gated like the other uploads: the PIN, and the Origin of
// every request that changes something.
TEST_F(ResumableTest, GatedLikeOtherUploads) {
    const std::string url = create(3);
    // A foreign Origin is refused for changes even without a PIN. Once a PIN is set, requests
    // without X-PIN get 401. With the PIN, the upload still starts at offset 0, because the
    // refused PATCHes wrote nothing.
    const std::pair<std::string, std::string> elsewhere{"Origin", "http://evil.example"};
    EXPECT_EQ(patch(url, 0, "abc", {elsewhere}).status, 403);
    EXPECT_EQ(send("DELETE", url, {kTus, elsewhere}).status, 403);
    manager->SetPIN("1234");
    EXPECT_EQ(send("HEAD", url, {kTus}).status, 401);
    EXPECT_EQ(patch(url, 0, "abc").status, 401);
    EXPECT_EQ(patch(url, 0, "abc", {{"X-PIN", "1234"}}).status, 204);
}

}  // namespace
}  // namespace server
