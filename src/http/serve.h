#pragma once

// Serving stored content: whole or in byte ranges, with conditional requests
// on the modification time, for files on disk and for the embedded file set.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "http/file.h"
#include "http/http.h"

namespace http {

// Replies with the content of `file`, an open regular file, named `name`
// (only its extension matters, for the Content-Type). Sets Last-Modified
// (when the time is known), Accept-Ranges, Content-Length; answers
// If-Match/If-Unmodified-Since (412), If-None-Match/If-Modified-Since (304),
// Range (206, multipart/byteranges for several ranges, 416 when none can be
// met) and If-Range. A Content-Type already set is kept; otherwise the
// extension decides, else the first 512 bytes. More than kMaxRanges ranges,
// or ranges that overlap, are answered with the whole file; the parts of a
// multipart reply are sent from the file, never gathered in memory. HEAD gets
// headers only.
void ServeContent(ResponseWriter& w, const Request& r, std::string_view name, const File& file);

// The same over bytes in memory; `modTime` 0 means unknown.
void ServeContent(ResponseWriter& w, const Request& r, std::string_view name, std::int64_t modTime,
                  std::string_view data);

// The reply to a file that could not be opened: 404 "404 page not found"
// when it does not exist, 403 "403 Forbidden" when access is denied or it is
// no regular file, else 500 "500 Internal Server Error".
void OpenFailed(ResponseWriter& w, const base::Error& e);

// Opens `utf8Path` and serves it with ServeContent. A file that cannot be
// opened is answered 404 "404 page not found" when it does not exist, 403
// "403 Forbidden" when access is denied or it is not a regular file (a pipe
// or a device), else 500 "500 Internal Server Error"; a folder is answered
// 404.
void ServeFile(ResponseWriter& w, const Request& r, std::string_view utf8Path);

// Looks up an entry of a read-only file set by name ("app.js").
using StaticLookup = std::function<std::optional<std::string_view>(std::string_view name)>;

// Serves a read-only file set at the site root: "/" gives "index.html",
// any path ending in "/index.html" is redirected to "./", other paths name
// entries; anything else is 404 "404 page not found". The entries carry no
// modification time.
void ServeStaticSet(ResponseWriter& w, const Request& r, const StaticLookup& lookup);

// ServeStaticSet over any range of entries with `name` and `data` members.
template <class Files>
void ServeStatic(ResponseWriter& w, const Request& r, const Files& files) {
    ServeStaticSet(w, r, [&files](std::string_view name) -> std::optional<std::string_view> {
        for (const auto& f : files) {
            if (std::string_view(f.name) == name) return std::string_view(f.data);
        }
        return std::nullopt;
    });
}

}  // namespace http
