// Thumbnails of shared pictures and posters of shared videos, for the
// gallery view of a folder.

#include <charconv>
#include <chrono>
#include <string>

#include "base/appdata.h"
#include "base/fs.h"
#include "base/paths.h"
#include "http/file.h"
#include "http/serve.h"
#include "server/handlers.h"
#include "sharemgr/manager.h"
#include "thumb/thumbnailer.h"

namespace server {
namespace {

// The URL names no version of the file, so a browser keeps a thumbnail for a
// day and then asks again with If-None-Match. "private": behind the PIN.
constexpr std::string_view kCacheControl = "private, max-age=86400";

// When to ask again after a 503: about the time the thumbnails ahead take.
constexpr std::chrono::seconds kRetryAfter{5};

// The "size" key: absent means the default; otherwise 1 to kMaxSize.
std::optional<int> parseSize(std::string_view text) {
    if (text.empty()) return thumb::kDefaultSize;
    int size = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (ec != std::errc() || end != text.data() + text.size() || size < 1 ||
        size > thumb::kMaxSize) {
        return std::nullopt;
    }
    return size;
}

// True when an If-None-Match list names `etag` (weak comparison) or is "*".
bool listsTag(std::string_view ifNoneMatch, std::string_view etag) {
    while (!ifNoneMatch.empty()) {
        const std::size_t comma = ifNoneMatch.find(',');
        std::string_view tag = ifNoneMatch.substr(0, comma);
        ifNoneMatch = comma == std::string_view::npos ? "" : ifNoneMatch.substr(comma + 1);
        while (tag.starts_with(' ') || tag.starts_with('\t')) tag.remove_prefix(1);
        while (tag.ends_with(' ') || tag.ends_with('\t')) tag.remove_suffix(1);
        if (tag.starts_with("W/")) tag.remove_prefix(2);
        if (tag == etag || tag == "*") return true;
    }
    return false;
}

std::int64_t unixNanos(const base::time::Time& t) {
    return t.seconds.time_since_epoch().count() * 1'000'000'000 + t.nanos;
}

}  // namespace

std::string ThumbnailCacheDir() {
    const auto flavor = base::paths::NativeFlavor();
    return base::paths::Join(base::paths::Join(base::appdata::CacheDir(), "zent-share", flavor),
                             "thumbnails", flavor);
}

void HandleThumbnail(const Context& c, http::ResponseWriter& w, http::Request& r) {
    const auto size = parseSize(r.Query("size"));
    if (!size) {
        http::Error(w, 400, "Invalid thumbnail size");
        return;
    }
    auto target = ResolveTarget(c, w, r, Want::kFile, 400, "Invalid thumbnail target");
    if (!target) return;
    const thumb::Source src{target->resolved.path, static_cast<std::uint64_t>(target->info.size),
                            unixNanos(target->info.mod_time), target->info.id,
                            target->info.change_stamp};
    const std::string etag = "\"" + thumb::Thumbnailer::Key(src, *size) + "\"";
    auto cacheHeaders = [&] {
        w.Header().Set("ETag", etag);
        w.Header().Set("Cache-Control", std::string(kCacheControl));
    };
    // The browser holds this very thumbnail: no need to look for it.
    if (listsTag(r.headers.Get("If-None-Match"), etag)) {
        cacheHeaders();
        w.WriteHeader(304);
        return;
    }

    // Reading the picture, the one place here that touches the shared file:
    // opened only when no cached thumbnail will do.
    std::optional<http::File> file;
    std::optional<base::Error> openError;
    auto read = [&](char* buf, std::size_t n, std::uint64_t offset) -> base::Result<std::size_t> {
        if (!file) {
            auto opened = http::File::Open(target->resolved.path);
            if (!opened) {
                openError = opened.error();
                return std::unexpected(opened.error());
            }
            file.emplace(std::move(*opened));
        }
        return file->ReadAt(buf, n, offset);
    };
    auto jpeg = c.thumbs.Get(src, *size, read, [&w] { return !w.ClientGone(); });
    if (openError) {
        http::OpenFailed(w, *openError);
        return;
    }
    if (!jpeg) {
        switch (jpeg.error().failure) {
            case thumb::Failure::kUndecodable:
                http::Error(w, 415, "Cannot make a thumbnail of this file");
                break;
            case thumb::Failure::kTooLarge:
                http::Error(w, 415, "Picture too large for a thumbnail");
                break;
            case thumb::Failure::kBusy:
                w.Header().Set("Retry-After", std::to_string(kRetryAfter.count()));
                http::Error(w, 503, "Too many thumbnails being made, try again later");
                break;
            case thumb::Failure::kGone:  // nobody reads this
            case thumb::Failure::kInternal:
                http::Error(w, 500, "500 Internal Server Error");
                break;
        }
        return;
    }
    cacheHeaders();
    // A video's poster tells the video's length, for the card to show.
    if (auto seconds = thumb::PosterSeconds(*jpeg)) {
        w.Header().Set("X-Video-Duration", std::string(*seconds));
    }
    w.Header().Set("Content-Type", "image/jpeg");
    w.Header().Set("X-Content-Type-Options", "nosniff");
    http::ServeContent(w, r, "thumbnail.jpg", 0, *jpeg);
}

}  // namespace server
