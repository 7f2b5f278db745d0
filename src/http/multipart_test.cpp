/*
 * Tests MultipartParser and MultipartBoundary by recording parser events as a text log and
 * comparing logs. parse feeds a body in cycled chunk sizes, then calls Finish, and appends any
 * error. This lets tests require that one body split in different ways (every single cut, one byte
 * at a time, random sizes) logs the same events. Table tests cover browser-style file names,
 * malformed bodies and their messages, the header and part limits, a handler error that sticks,
 * and boundary extraction from Content-Type values.
 */
#include "http/multipart.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace http {
namespace {

// Writes the events as text; consecutive data pieces are merged, so any
// split of the same body must give the same log.
class Recorder : public MultipartHandler {
 public:
    base::Status OnPartBegin(const PartInfo& p) override {
        log += "[begin name=" + p.name + (p.hasFileName ? " file=" + p.fileName : "") +
               " type=" + p.contentType + "]";
        return {};
    }
    base::Status OnPartData(std::string_view data) override {
        // Checks the header's promise that the parser never passes an empty piece.
        EXPECT_FALSE(data.empty());
        // "[data]" opens a run of content that "\x01" closes.
        if (log.ends_with("\x01"))
            log.pop_back();
        else
            log += "[data]";
        log += data;
        log += '\x01';
        return {};
    }
    base::Status OnPartEnd() override {
        log += "[end]";
        return {};
    }
    std::string log;
};

// Feeds `body` in the given chunk sizes (cycled) and returns the log, with
// "error: <message>" appended when parsing fails.
std::string parse(std::string_view body, const std::vector<std::size_t>& sizes,
                  std::string_view boundary = "XyZ", MultipartOptions options = {}) {
    Recorder rec;
    MultipartParser parser(boundary, rec, options);
    std::size_t i = 0;
    base::Status st;
    // Stops at the first failing Feed, since a failed parser only repeats its error; Finish runs
    // only after every chunk was accepted.
    while (st && !body.empty()) {
        // Sizes {5, 3} give chunks of 5, 3, 5, 3 bytes and so on; min cuts the last chunk to what
        // is left.
        std::size_t n = std::min(body.size(), sizes[i++ % sizes.size()]);
        st = parser.Feed(body.substr(0, n));
        body.remove_prefix(n);
    }
    if (st) st = parser.Finish();
    if (!st) rec.log += "error: " + st.error().Message();
    return rec.log;
}

// Covers in one body: a preamble, content holding "--XyQ" and a "--XyZ" not preceded by CR LF
// (neither is a delimiter), a boundary line with trailing blanks, a lower-case header name, an
// unquoted name, a file name with backslashes and %22, filename* beside an empty filename, a part
// with empty content, a part with no headers, and an epilogue that holds the boundary.
const std::string kBody =
    "preamble text\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"title\"\r\n"
    "\r\n"
    "hello\r\n--XyQ is not a delimiter--XyZ\r\n"
    "--XyZ  \r\n"
    "content-disposition: form-data; name=files; filename=\"C:\\temp\\a %22b%22.txt\"\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "\r\n\r\n--Xy\r\n-\r\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"files\"; filename=\"\"; "
    "filename*=UTF-8''%C3%A9t%C3%A9.bin\r\n"
    "\r\n"
    "\r\n"
    "--XyZ\r\n"
    "\r\n"
    "no headers\r\n"
    "--XyZ--\r\n"
    "epilogue --XyZ garbage";

// The third part has no [data] because its content is empty; its file name comes from filename*,
// with its percent escapes decoded to UTF-8 bytes.
const std::string kEvents =
    "[begin name=title type=][data]"
    "hello\r\n--XyQ is not a delimiter--XyZ\x01"
    "[end]"
    "[begin name=files file=C:\\temp\\a \"b\".txt type=text/plain][data]"
    "\r\n\r\n--Xy\r\n-\r\x01"
    "[end]"
    "[begin name=files file=\xC3\xA9t\xC3\xA9.bin type=][end]"
    "[begin name= type=][data]no headers\x01[end]";

TEST(MultipartParser, EventsOfAWholeBody) { EXPECT_EQ(parse(kBody, {kBody.size()}), kEvents); }

TEST(MultipartParser, EverySplitGivesTheSameEvents) {
    for (std::size_t cut = 0; cut <= kBody.size(); ++cut) {
        SCOPED_TRACE(cut);
        // Each cut feeds the first cut bytes, then the rest; cut 0 would start with an empty
        // chunk, so the whole body is fed at once instead.
        ASSERT_EQ(parse(kBody, {cut == 0 ? kBody.size() : cut, kBody.size()}), kEvents);
    }
    // One-byte chunks make every state resume after every byte.
    EXPECT_EQ(parse(kBody, {1}), kEvents);
}

TEST(MultipartParser, RandomChunkSizesGiveTheSameEvents) {
    // A large file part whose content is full of near-delimiters.
    std::mt19937 rng(42);
    std::string content;
    // Each piece matches a prefix of the delimiter "\r\n--XyZ" or diverges only at its last byte,
    // so partial matches keep crossing chunk edges; the fixed seed keeps runs repeatable.
    const char* pieces[] = {"\r", "\n", "-", "--", "X", "Xy", "\r\n--XyQ", "\r\n--X", "data"};
    while (content.size() < 50'000) content += pieces[rng() % std::size(pieces)];
    std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"files\"; filename=\"f\"\r\n\r\n" +
        content + "\r\n--XyZ--";
    // The closing delimiter ends the body with no CR LF after it, and this is accepted.
    std::string expected = "[begin name=files file=f type=][data]" + content + "\x01[end]";
    for (int round = 0; round < 20; ++round) {
        std::vector<std::size_t> sizes;
        // Odd rounds use chunks of 1 to 20 bytes; even rounds use up to 70,000, more than the
        // body, so some of their first chunks take it whole.
        for (int i = 0; i < 16; ++i) sizes.push_back(1 + rng() % (round % 2 ? 20 : 70'000));
        // Compares with == so a failure reports the round instead of printing two logs of over
        // 50,000 bytes.
        ASSERT_TRUE(parse(body, sizes) == expected) << "round " << round;
    }
}

// HTML forms write CR, LF and the quote of a name as %0D, %0A and %22 and
// everything else as it is: a backslash escapes nothing, and the part after
// a name ending in one is read as usual.
TEST(MultipartParser, NamesAsBrowsersWriteThem) {
    // sent is the filename parameter as written in the header; fileName is what OnPartBegin must
    // report. Only the upper-case escapes %22, %0D and %0A are decoded; "%0d", "%25", a lone "%2"
    // and a trailing "%" stay as sent.
    struct Row {
        std::string sent, fileName;
    } rows[] = {
        {"\"a\\\"", "a\\"},
        {"\"a\\\\b\\\"", "a\\\\b\\"},
        {"\"C:\\temp\\x.txt\"", "C:\\temp\\x.txt"},
        {"\"quo%22te%22.txt\"", "quo\"te\".txt"},
        {"\"cr%0Dlf%0A\"", "cr\rlf\n"},
        {"\"%22%22\"", "\"\""},
        {"\"100%25 50% %2 %0d %0a%\"", "100%25 50% %2 %0d %0a%"},
        {"bare\\name.txt", "bare\\name.txt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sent);
        // A second part follows, so a quote closed at the wrong place would show in its events;
        // the field name "fi%22les" checks that name is decoded too.
        const std::string body =
            "--XyZ\r\nContent-Disposition: form-data; name=\"fi%22les\"; filename=" + row.sent +
            "\r\n\r\nx\r\n--XyZ\r\nContent-Disposition: form-data; name=files; "
            "filename=\"next.txt\"\r\n\r\ny\r\n--XyZ--";
        EXPECT_EQ(
            parse(body, {body.size()}),
            "[begin name=fi\"les file=" + row.fileName +
                " type=][data]x\x01[end][begin name=files file=next.txt type=][data]y\x01[end]");
    }
}

TEST(MultipartParser, MalformedBodiesFail) {
    struct Row {
        // Each body with the message its error must end with; the too-large header is 20,000 bytes
        // against the default limit of 16,384.
        std::string name, body, error;
    } rows[] = {
        {"empty body", "", "unexpected end of multipart body"},
        {"no delimiter", "just text", "unexpected end of multipart body"},
        {"unterminated part", "--XyZ\r\nContent-Disposition: form-data; name=a\r\n\r\nabc\r\n--Xy",
         "unexpected end of multipart body"},
        {"unterminated header", "--XyZ\r\nContent-Disposition: form-data",
         "unexpected end of multipart body"},
        {"text after boundary", "--XyZabc\r\n\r\n--XyZ--", "malformed multipart boundary line"},
        {"bare line feed after boundary", "--XyZ\n\r\n--XyZ--",
         "malformed multipart boundary line"},
        {"unterminated quote", "--XyZ\r\nContent-Disposition: form-data; name=\"a\r\n\r\n--XyZ--",
         "malformed content disposition"},
        {"parameter without value", "--XyZ\r\nContent-Disposition: form-data; name\r\n\r\n--XyZ--",
         "malformed content disposition"},
        {"header without colon", "--XyZ\r\nContent-Disposition form-data\r\n\r\n--XyZ--",
         "malformed multipart part header"},
        {"header too large", "--XyZ\r\nX-Pad: " + std::string(20'000, 'a') + "\r\n\r\n--XyZ--",
         "multipart part header too large"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each body is fed in one chunk and in 3-byte chunks, so the error is found whether the
        // bad bytes come at once or across chunk edges; ends_with allows events logged before the
        // error. The empty body never reaches Feed, so its error comes from Finish.
        EXPECT_TRUE(parse(row.body, {row.body.size() + 1}).ends_with("error: " + row.error));
        EXPECT_TRUE(parse(row.body, {3}).ends_with("error: " + row.error));
    }
}

TEST(MultipartParser, HeaderBlockAtTheLimitPasses) {
    MultipartOptions options;
    options.maxHeaderBytes = 64;
    // 3 + 59 + 2 = 64 bytes, exactly the limit, and the block still passes with the blank line
    // after it. The empty content before "\r\n--XyZ--" gives no data event, and the missing
    // Content-Disposition gives an empty name.
    std::string header = "X: " + std::string(59, 'a') + "\r\n";  // 64 bytes
    std::string body = "--XyZ\r\n" + header + "\r\n\r\n--XyZ--";
    EXPECT_EQ(parse(body, {5}, "XyZ", options), "[begin name= type=][end]");
    body = "--XyZ\r\nX: " + std::string(60, 'a') + "\r\n\r\n\r\n--XyZ--";
    EXPECT_EQ(parse(body, {5}, "XyZ", options), "error: multipart part header too large");
}

TEST(MultipartParser, AtMostMaxPartsParts) {
    std::string part = "--XyZ\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nx\r\n";
    std::string body;
    // 1000 parts is exactly the default maxParts, so this body passes.
    for (int i = 0; i < 1000; ++i) body += part;
    std::string log = parse(body + "--XyZ--", {4096});
    EXPECT_EQ(log.find("error"), std::string::npos);
    // A 1001st part fails after the 1000th has ended and before its own OnPartBegin, so the log
    // ends with "[end]" and then the error.
    log = parse(body + part + "--XyZ--", {4096});
    EXPECT_TRUE(log.ends_with("[end]error: too many multipart parts"))
        << log.substr(log.size() - 60);
}

TEST(MultipartParser, HandlerErrorStopsParsing) {
    class Refuser : public Recorder {
        // Only OnPartData fails, and it logs nothing, so the log holds just the begin event; no
        // OnPartEnd follows.
        base::Status OnPartData(std::string_view) override { return base::Fail("disk full"); }
    } rec;
    MultipartParser parser("b", rec);
    auto st = parser.Feed("--b\r\n\r\nabc\r\n--b--");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "disk full");
    // Once failed, later Feed and Finish calls fail as well.
    EXPECT_FALSE(parser.Feed("more"));
    EXPECT_FALSE(parser.Finish());
    EXPECT_EQ(rec.log, "[begin name= type=]");
}

TEST(MultipartBoundary, FromContentType) {
    // An empty error column means the boundary must be extracted; otherwise MultipartBoundary must
    // fail with that message. The rows show that the media type and parameter name match
    // regardless of case, that a quoted value may hold blanks and '=' and an unquoted one '/' and
    // '=', and that 201 characters exceed the length limit.
    struct Row {
        std::string contentType, boundary, error;
    } rows[] = {
        {"multipart/form-data; boundary=----WebKitFormBoundaryq1w2", "----WebKitFormBoundaryq1w2",
         ""},
        {"Multipart/Form-Data;boundary=\"a b=c\"", "a b=c", ""},
        {"multipart/form-data; charset=utf-8; BOUNDARY=x/y=z", "x/y=z", ""},
        {"multipart/form-data", "", "no multipart boundary"},
        {"multipart/form-data; boundary=\"\"", "", "no multipart boundary"},
        {"multipart/form-data; boundary=" + std::string(201, 'a'), "",
         "multipart boundary too long"},
        {"application/x-www-form-urlencoded", "", "not a multipart form"},
        {"", "", "malformed content type"},
        {"multipart/form-data; boundary=\"abc", "", "malformed content type"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.contentType);
        auto b = MultipartBoundary(row.contentType);
        if (row.error.empty()) {
            ASSERT_TRUE(b) << b.error().Message();
            EXPECT_EQ(*b, row.boundary);
        } else {
            ASSERT_FALSE(b);
            EXPECT_EQ(b.error().Message(), row.error);
        }
    }
}

}  // namespace
}  // namespace http
