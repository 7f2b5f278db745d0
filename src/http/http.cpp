/*
 * Implements the header list that keeps removed fields as spare storage, the request helpers for
 * query values and bounded body reads, and the ready-made replies: plain-text errors, JSON and
 * redirects, whose link text comes from StatusText. Each reply helper sets its header fields
 * before WriteHeader and ignores the result of its single Write.
 */
#include "http/http.h"

#include <algorithm>

#include "http/url.h"

namespace http {

// Scans the live fields in order and returns the first match; an absent name and an empty value
// both give "", which Has tells apart.
std::string Headers::Get(std::string_view name) const {
    for (const auto& [k, v] : All()) {
        if (EqualFoldASCII(k, name)) return v;
    }
    return "";
}

bool Headers::Has(std::string_view name) const {
    return std::ranges::any_of(All(),
                               [&](const Field& f) { return EqualFoldASCII(f.first, name); });
}

std::size_t Headers::StorageBytes() const {
    // Counts capacity, not length, of every slot in fields_, spare ones beyond used_ included.
    std::size_t bytes = fields_.capacity() * sizeof(Field);
    for (const auto& [k, v] : fields_) bytes += k.capacity() + v.capacity();
    return bytes;
}

void Headers::Set(std::string_view name, std::string_view value) {
    // Removing first puts the new field at the end of the order: [A, B, a] after Set("a", "x") is
    // [B, a: x].
    Remove(name);
    Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) {
    // The vector grows only when every slot is in use; otherwise the first spare slot is
    // overwritten and assign reuses its strings' capacity.
    if (used_ == fields_.size()) fields_.emplace_back();
    Field& f = fields_[used_++];
    f.first.assign(name);
    f.second.assign(value);
}

void Headers::Remove(std::string_view name) {
    // The fields kept close up in their order; the removed ones become
    // storage behind them.
    std::size_t kept = 0;
    // Stable compaction: removing B from [A, B, C] swaps C into slot 1, giving [A, C, B] with
    // used_ 2 and B's strings kept as storage.
    for (std::size_t i = 0; i < used_; ++i) {
        if (EqualFoldASCII(fields_[i].first, name)) continue;
        if (i != kept) std::swap(fields_[i], fields_[kept]);
        ++kept;
    }
    used_ = kept;
}

std::string Request::Query(std::string_view key) const { return QueryValue(rawQuery, key); }

base::Result<std::string> Request::ReadBody(std::size_t limit) {
    std::string out;
    char buf[16384];
    while (out.size() < limit) {
        // Never asks for more than the limit leaves, so the result is at most `limit` bytes; a
        // limit of 0 returns "" without any read.
        std::size_t want = std::min(sizeof buf, limit - out.size());
        auto n = body->Read(buf, want);
        // A failed read returns its error and drops the bytes read so far.
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        out.append(buf, *n);
    }
    return out;
}

void Error(ResponseWriter& w, int status, std::string_view message) {
    Headers& h = w.Header();
    // A length the handler declared earlier would not match the message, so it is dropped.
    h.Remove("Content-Length");
    h.Set("Content-Type", "text/plain; charset=utf-8");
    h.Set("X-Content-Type-Options", "nosniff");
    w.WriteHeader(status);
    std::string body(message);
    body.push_back('\n');
    (void)w.Write(body);
}

void JSON(ResponseWriter& w, const base::json::Value& value) {
    w.Header().Set("Content-Type", "application/json");
    w.WriteHeader(200);
    (void)w.Write(base::json::Reply(value));
}

namespace {
// Escapes the characters that matter in HTML text and in a double-quoted attribute, where the
// location is placed.
std::string htmlEscape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&#34;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}
}  // namespace

void Redirect(ResponseWriter& w, const Request& r, std::string_view location, int status) {
    Headers& h = w.Header();
    h.Set("Location", std::string(location));
    // The HTML body is added only for GET and HEAD, and only when the handler set no Content-Type
    // of its own.
    bool withBody = (r.method == "GET" || r.method == "HEAD") && !h.Has("Content-Type");
    if (withBody) h.Set("Content-Type", "text/html; charset=utf-8");
    w.WriteHeader(status);
    if (withBody) {
        (void)w.Write("<a href=\"" + htmlEscape(location) + "\">" +
                      std::string(StatusText(status)) + "</a>.\n\n");
    }
}

std::string_view StatusText(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Request Entity Too Large";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Requested Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 423:
            return "Locked";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 460:
            return "Checksum Mismatch";  // resumable uploads' own
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        case 507:
            return "Insufficient Storage";
        default:
            return "";
    }
}

}  // namespace http
