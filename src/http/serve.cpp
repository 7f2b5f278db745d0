/*
 * Answers a request with stored content, whole or in byte ranges. serveContent runs the
 * precondition checks in a fixed order, settles the Content-Type, parses and vets the Range
 * header, sets status and length, then sends the body through a Source. FileSource and
 * MemorySource give file and in-memory bytes the same read and send calls, so both ServeContent
 * overloads share one path. ServeFile maps open failures to status codes, and ServeStaticSet maps
 * request paths to entries of a lookup, redirecting index.html and paths with a trailing slash.
 */
#include "http/serve.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/text.h"
#include "http/mime.h"
#include "http/range.h"
#include "http/sniff.h"

namespace http {

namespace {

// Where the bytes come from; both kinds read at an offset.
class Source {
 public:
    virtual ~Source() = default;
    virtual std::uint64_t size() const = 0;
    // Returns how many bytes were read at `off`; serveContent uses it only to sniff the first
    // bytes.
    virtual base::Result<std::size_t> readAt(char* buf, std::size_t n, std::uint64_t off) const = 0;
    // Sends one stretch as (part of) the body.
    virtual base::Status send(ResponseWriter& w, std::uint64_t off, std::uint64_t len) const = 0;
};

class FileSource final : public Source {
 public:
    explicit FileSource(const File& f) : f_(f) {}
    std::uint64_t size() const override { return f_.Size(); }
    base::Result<std::size_t> readAt(char* buf, std::size_t n, std::uint64_t off) const override {
        return f_.ReadAt(buf, n, off);
    }
    base::Status send(ResponseWriter& w, std::uint64_t off, std::uint64_t len) const override {
        return w.SendFile(f_, off, len);
    }

 private:
    // A reference, not a copy: the File must outlive the source, as it does in ServeContent, where
    // the source lives only for the call.
    const File& f_;
};

class MemorySource final : public Source {
 public:
    explicit MemorySource(std::string_view d) : d_(d) {}
    std::uint64_t size() const override { return d_.size(); }
    base::Result<std::size_t> readAt(char* buf, std::size_t n, std::uint64_t off) const override {
        // An offset at or past the end reads nothing, so empty content sniffs as an empty prefix.
        if (off >= d_.size()) return 0;
        // Clamps to what is left: with 9 bytes, off 4 and n 512, k is 5.
        std::size_t k = std::min<std::size_t>(n, d_.size() - static_cast<std::size_t>(off));
        std::copy_n(d_.data() + off, k, buf);
        return k;
    }
    base::Status send(ResponseWriter& w, std::uint64_t off, std::uint64_t len) const override {
        // Offsets here are within the content, since ranges that RangesServable rejects are
        // cleared before sending.
        return w.Write(d_.substr(static_cast<std::size_t>(off), static_cast<std::size_t>(len)));
    }

 private:
    std::string_view d_;
};

// Only the last path component counts, so a dot in a folder name is ignored: "a.d/file" gives "",
// and "x/Page.HTML" gives ".html", lower-cased and with its dot.
std::string extensionOf(std::string_view name) {
    std::size_t sep = name.find_last_of("/\\");
    std::string_view base = sep == std::string_view::npos ? name : name.substr(sep + 1);
    std::size_t dot = base.rfind('.');
    if (dot == std::string_view::npos) return "";
    return base::ToLowerSimple(base.substr(dot));
}

// A 304 has no body, so headers describing one are removed; Last-Modified stays unless an Etag
// header was set.
void writeNotModified(ResponseWriter& w) {
    Headers& h = w.Header();
    h.Remove("Content-Type");
    h.Remove("Content-Length");
    h.Remove("Content-Encoding");
    if (h.Has("Etag")) h.Remove("Last-Modified");
    w.WriteHeader(304);
}

// 32 hex digits, each from the low 4 bits of one random_device draw.
std::string randomBoundary() {
    static const char kHex[] = "0123456789abcdef";
    std::random_device rd;
    std::string b;
    for (int i = 0; i < 32; ++i) b.push_back(kHex[rd() & 15]);
    return b;
}

std::string partHeader(const std::string& boundary, bool first, const ByteRange& r,
                       std::uint64_t size, const std::string& type) {
    // The body begins with the first delimiter; every later one starts with the CRLF that ends the
    // previous part's bytes.
    std::string s = first ? "--" : "\r\n--";
    s += boundary + "\r\nContent-Range: " + ContentRange(r, size) + "\r\nContent-Type: " + type +
         "\r\n\r\n";
    return s;
}

void serveContent(ResponseWriter& w, const Request& r, std::string_view name, std::int64_t modTime,
                  const Source& src) {
    Headers& h = w.Header();
    const Headers& in = r.headers;
    bool getOrHead = r.method == "GET" || r.method == "HEAD";
    // Set first, so 304 and 412 replies carry it too.
    if (modTime != 0) h.Set("Last-Modified", FormatHTTPDate(modTime));

    // If-Unmodified-Since is consulted only when If-Match is absent; whichever decides, a failure
    // ends with 412.
    Cond c = CheckIfMatch(in.Get("If-Match"));
    if (c == Cond::kNone) c = CheckIfUnmodifiedSince(in.Get("If-Unmodified-Since"), modTime);
    if (c == Cond::kFalse) {
        w.WriteHeader(412);
        return;
    }
    // If-None-Match "*" fails for existing content: 304 for GET or HEAD, 412 for other methods.
    // If-Modified-Since counts only when If-None-Match is absent.
    switch (CheckIfNoneMatch(in.Get("If-None-Match"))) {
        case Cond::kFalse:
            if (getOrHead) {
                writeNotModified(w);
            } else {
                w.WriteHeader(412);
            }
            return;
        case Cond::kNone:
            if (CheckIfModifiedSince(in.Get("If-Modified-Since"), modTime, getOrHead) ==
                Cond::kFalse) {
                writeNotModified(w);
                return;
            }
            break;
        case Cond::kTrue:
            break;
    }
    // A failing If-Range drops the Range header, so the whole content goes out with 200; without a
    // Range header If-Range is not read.
    std::string rangeHeader = in.Get("Range");
    if (!rangeHeader.empty() &&
        CheckIfRange(in.Get("If-Range"), modTime, getOrHead) == Cond::kFalse) {
        rangeHeader.clear();
    }

    // The content's own type is kept in `type` because the multipart branch replaces the header,
    // while each part header still needs it.
    std::string type = h.Get("Content-Type");
    if (!h.Has("Content-Type")) {
        type = std::string(TypeByExtension(extensionOf(name)));
        if (type.empty()) {
            char head[512];
            // Up to 512 bytes from offset 0; a read failure ends with 500 before any header is
            // written.
            auto n = src.readAt(head, sizeof head, 0);
            if (!n) {
                Error(w, 500, "500 Internal Server Error");
                return;
            }
            type = DetectContentType(std::string_view(head, *n));
        }
        h.Set("Content-Type", type);
    }

    const std::uint64_t size = src.size();
    // An empty header gives no ranges, which leads to the whole content with 200.
    auto ranges = ParseRange(rangeHeader, size);
    if (!ranges) {
        if (ranges.error() == RangeError::kNoOverlap) {
            h.Set("Content-Range", "bytes */" + std::to_string(size));
            Error(w, 416, "invalid range: failed to overlap");
        } else {
            Error(w, 416, "invalid range");
        }
        return;
    }
    // Unservable ranges are not refused: clearing them sends the whole content with 200.
    if (!RangesServable(*ranges, size)) ranges->clear();

    int status = 200;
    std::uint64_t sendSize = size;
    // The texts around the parts of a multipart reply (at most kMaxRanges
    // short ones); the parts themselves are sent from the source.
    std::vector<std::string> partHeads;
    std::string closing;
    // One range is sent bare: bytes=-25 of 10000 bytes gives {9975, 25}, Content-Length 25 and
    // "bytes 9975-9999/10000".
    if (ranges->size() == 1) {
        status = 206;
        sendSize = ranges->front().length;
        h.Set("Content-Range", ContentRange(ranges->front(), size));
    } else if (ranges->size() > 1) {
        status = 206;
        std::string boundary = randomBoundary();
        sendSize = 0;
        // partHeads is empty only on the first pass, which marks the first part; the length adds
        // each head and range, then the closing, so Content-Length matches the bytes sent exactly.
        for (const ByteRange& br : *ranges) {
            partHeads.push_back(partHeader(boundary, partHeads.empty(), br, size, type));
            sendSize += partHeads.back().size() + br.length;
        }
        closing = "\r\n--" + boundary + "--\r\n";
        sendSize += closing.size();
        h.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
    }
    h.Set("Accept-Ranges", "bytes");
    // No Content-Length is set when the caller has set a Content-Encoding.
    if (!h.Has("Content-Encoding")) h.Set("Content-Length", std::to_string(sendSize));
    w.WriteHeader(status);
    // HEAD gets the same headers, including the full Content-Length, but no body.
    if (r.method == "HEAD") return;

    // A failure here means the client has gone or the file broke off; the
    // reply cannot be changed any more, and the connection is dropped.
    if (ranges->empty()) {
        (void)src.send(w, 0, size);
    } else if (ranges->size() == 1) {
        (void)src.send(w, ranges->front().start, ranges->front().length);
    } else {
        // Each part head goes out before its bytes; the first failed write ends the reply.
        for (std::size_t i = 0; i < ranges->size(); ++i) {
            if (!w.Write(partHeads[i])) return;
            if (!src.send(w, (*ranges)[i].start, (*ranges)[i].length)) return;
        }
        (void)w.Write(closing);
    }
}

// The raw query is kept: "/index.html?x=1" redirects to "./?x=1".
void localRedirect(ResponseWriter& w, const Request& r, std::string location) {
    if (!r.rawQuery.empty()) location += "?" + r.rawQuery;
    w.Header().Set("Location", location);
    w.WriteHeader(301);
}

}  // namespace

void ServeContent(ResponseWriter& w, const Request& r, std::string_view name, const File& file) {
    FileSource src(file);
    serveContent(w, r, name, file.ModTime(), src);
}

void ServeContent(ResponseWriter& w, const Request& r, std::string_view name, std::int64_t modTime,
                  std::string_view data) {
    MemorySource src(data);
    serveContent(w, r, name, modTime, src);
}

void OpenFailed(ResponseWriter& w, const base::Error& e) {
    switch (base::fs::Classify(e)) {
        case base::fs::Failure::kNotFound:
            Error(w, 404, "404 page not found");
            return;
        case base::fs::Failure::kDenied:
        case base::fs::Failure::kLink:
        case base::fs::Failure::kNotRegular:
            Error(w, 403, "403 Forbidden");
            return;
        case base::fs::Failure::kOther:
            break;
    }
    Error(w, 500, "500 Internal Server Error");
}

// A folder opens without error but is answered 404, as for a missing file.
void ServeFile(ResponseWriter& w, const Request& r, std::string_view utf8Path) {
    auto f = File::Open(utf8Path);
    if (!f) {
        OpenFailed(w, f.error());
        return;
    }
    if (f->IsDirectory()) {
        Error(w, 404, "404 page not found");
        return;
    }
    ServeContent(w, r, utf8Path, *f);
}

void ServeStaticSet(ResponseWriter& w, const Request& r, const StaticLookup& lookup) {
    std::string_view path = r.path;
    // Checked before the root case, so "/index.html" is redirected, never served.
    if (path.ends_with("/index.html")) {
        localRedirect(w, r, "./");
        return;
    }
    if (path == "/" || path.empty()) {
        if (auto data = lookup("index.html")) {
            // Time 0: no Last-Modified is sent and date conditions do not apply.
            ServeContent(w, r, "index.html", 0, *data);
        } else {
            Error(w, 404, "404 page not found");
        }
        return;
    }
    // Drops the leading slash: "/app.js" looks up "app.js".
    std::string_view name = path.substr(1);
    bool slash = name.ends_with('/');
    if (slash) name.remove_suffix(1);
    // A path of "//" leaves an empty name, which is answered 404 without a lookup.
    auto data = name.empty() ? std::nullopt : lookup(name);
    if (!data) {
        Error(w, 404, "404 page not found");
        return;
    }
    if (slash) {
        // A file asked for as a folder: point at the file itself.
        std::size_t sep = name.rfind('/');
        // Only the last component is kept: "/app.js/" goes to "../app.js", relative to the folder
        // the client took the path for.
        localRedirect(
            w, r, "../" + std::string(sep == std::string_view::npos ? name : name.substr(sep + 1)));
        return;
    }
    ServeContent(w, r, name, 0, *data);
}

}  // namespace http
