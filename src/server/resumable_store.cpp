// The store of resumable uploads: where each goes, and its record in the
// program's own folder, read back at start and removed when it expires.

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>

#include "base/crypto.h"
#include "base/json.h"
#include "base/paths.h"
#include "http/range.h"
#include "server/handlers.h"
#include "server/resumable_upload.h"

namespace server {
namespace resumable {

// Splits the header on commas into trimmed pairs, takes each key up to its first space and
// base64-decodes the trimmed rest, then reads the fields from the collected map, where a missing
// key reads as an empty string.
base::Result<Place> ParsePlace(std::string_view metadata) {
    std::map<std::string, std::string, std::less<>> pairs;
    while (!metadata.empty()) {
        std::size_t comma = metadata.find(',');
        std::string_view pair = base::TrimSpace(metadata.substr(0, comma));
        metadata = comma == std::string_view::npos ? "" : metadata.substr(comma + 1);
        std::size_t space = pair.find(' ');
        std::string_view key = pair.substr(0, space);
        auto value = base::crypto::FromBase64(
            space == std::string_view::npos ? "" : base::TrimSpace(pair.substr(space + 1)));
        // Refuses an empty key, such as the pair between two adjacent commas, a value that does
        // not decode, and a key given twice, since emplace keeps the first and reports no
        // insertion.
        if (key.empty() || !value || !pairs.emplace(key, std::move(*value)).second) {
            return base::Fail("Upload-Metadata is not a list of keys and base64 values");
        }
    }
    auto get = [&](std::string_view key) {
        auto it = pairs.find(key);
        return it == pairs.end() ? std::string() : it->second;
    };
    Place p;
    p.shareId = get("share_id");
    p.subpath = get("subpath");
    p.name = UploadName(get("filename"));
    if (p.shareId.empty() || p.name.empty()) {
        return base::Fail("Upload-Metadata needs share_id and a filename that can be stored");
    }
    // A folder upload: the folders of the file's path below the target are
    // made, each name ruled as a file's; the file's own name may end it.
    const std::string relativePath = get("relativePath");
    std::string_view rel = relativePath;
    while (!rel.empty()) {
        std::size_t slash = rel.find('/');
        std::string_view folder = rel.substr(0, slash);
        rel = slash == std::string_view::npos ? "" : rel.substr(slash + 1);
        // Only the last segment is dropped, and only when it equals the file's name: "trip/day
        // 1/p.jpg" with name p.jpg gives folders trip and "day 1", while "trip/day 2" keeps both
        // segments as folders.
        if (slash == std::string_view::npos && folder == p.name) break;
        // An empty segment, as in "a//x" or a leading slash, or one that UploadName would change,
        // is refused rather than altered, so the folders made are exactly those named.
        if (folder.empty() || UploadName(folder) != folder) {
            return base::Fail("relativePath names a folder that cannot be made");
        }
        p.folders.emplace_back(folder);
    }
    const std::string conflict = get("conflict");
    if (conflict == "rename") {
        p.conflict = Conflict::kRename;
    } else if (conflict == "skip") {
        p.conflict = Conflict::kSkip;
    } else if (!conflict.empty() && conflict != "replace") {
        return base::Fail("conflict must be replace, rename or skip");
    }
    if (std::string ms = get("lastModified"); !ms.empty()) {
        // From 1601 to 9999: every time the file systems can hold, and far
        // from overflowing in finer units.
        constexpr std::int64_t kEarliest = -11'644'473'600'000, kLatest = 253'402'300'799'999;
        std::int64_t v = 0;
        // The whole string must parse as a signed decimal: "soon" fails on ec, trailing text fails
        // on end, and anything beyond int64 is out of range; "9223372036854775807" parses but lies
        // past kLatest.
        auto [end, ec] = std::from_chars(ms.data(), ms.data() + ms.size(), v);
        if (ec != std::errc() || end != ms.data() + ms.size() || v < kEarliest || v > kLatest) {
            return base::Fail("lastModified must be milliseconds since 1970");
        }
        p.lastModified = v;
    }
    return p;
}

// Resolves the share path, then opens the target folder by its path relative to the share's root.
// With make it creates each folder of a folder upload in turn, each inside the one before;
// otherwise it appends them to the path and only opens it.
std::expected<std::unique_ptr<base::fs::Dir>, Refusal> OpenPlace(const sharemgr::Manager& shares,
                                                                 const Place& place, bool make) {
    auto resolved = shares.ResolveVirtualPath(place.shareId, place.subpath);
    if (!resolved) {
        // A resolution error coded invalid_argument becomes 400; any other error, as for an
        // unknown share, becomes 403.
        const bool badName = resolved.error().Code() == std::errc::invalid_argument;
        return std::unexpected(Refusal{badName ? 400 : 403, resolved.error().Message()});
    }
    auto rel = base::paths::Rel(resolved->item->Path, resolved->path, base::paths::NativeFlavor());
    std::string below = rel ? *rel : "";
    // Without make, the folders made at creation are part of the opened path and are not made
    // again.
    if (!make) {
        for (const auto& f : place.folders) {
            below = base::paths::Join(below, f, base::paths::NativeFlavor());
        }
    }
    // A failed Rel carries its error into dir, so it reaches the classification below just like a
    // failed open.
    auto dir = rel ? base::fs::Dir::OpenForWriting(resolved->item->Path, below)
                   : std::unexpected(rel.error());
    for (const auto& folder : make ? place.folders : std::vector<std::string>{}) {
        if (dir) dir = dir->MakeDir(folder);
    }
    if (dir) return std::make_unique<base::fs::Dir>(std::move(*dir));
    // Link and permission failures become 403; every other failure becomes 400.
    switch (base::fs::Classify(dir.error())) {
        case base::fs::Failure::kLink:
            return std::unexpected(Refusal{403, "Upload destination is reached through a link"});
        case base::fs::Failure::kDenied:
            return std::unexpected(Refusal{403, "Permission denied"});
        default:
            return std::unexpected(Refusal{400, "Upload destination must be a directory"});
    }
}

}  // namespace resumable

std::string ResumableUploads::Upload::expires() const {
    return http::FormatHTTPDate(
        std::chrono::duration_cast<std::chrono::seconds>((touched + kIdleLimit).time_since_epoch())
            .count());
}

ResumableUploads::ResumableUploads(const sharemgr::Manager& shares, std::string recordDir)
    : shares_(shares), recordDir_(std::move(recordDir)) {}

ResumableUploads::~ResumableUploads() = default;

std::string ResumableUploads::recordPath(std::string_view id) const {
    return base::paths::Join(recordDir_, std::string(id) + ".json", base::paths::NativeFlavor());
}

// The raw metadata is stored, not the parsed Place, so Load rebuilds the place through ParsePlace.
// Length is written only when known, so a deferred length stays absent, and touched is kept in
// whole seconds.
std::string ResumableUploads::recordOf(const Upload& up) {
    base::json::Value doc = base::json::Value::object();
    doc["metadata"] = up.metadata;
    doc["client"] = up.client;
    if (up.length) doc["length"] = *up.length;
    doc["offset"] = up.offset;
    doc["touched"] =
        std::chrono::duration_cast<std::chrono::seconds>(up.touched.time_since_epoch()).count();
    return base::json::Compact(doc);
}

void ResumableUploads::writeRecord(std::string_view id, const std::string& record) const {
    // A record that cannot be written costs the upload its resumption after
    // a restart, nothing more.
    if (!base::fs::MkdirAll(recordDir_)) return;
    (void)base::fs::WriteFileAtomic(recordPath(id), record, base::fs::Readers::kOwnerOnly);
}

// Deletes the record, ignoring a missing file. With data set, it also reopens the place without
// making folders and discards the upload's pending temporary, if one is found there.
void ResumableUploads::remove(const Upload& up, bool data) {
    std::error_code ignored;
    std::filesystem::remove(base::fs::ToPath(recordPath(up.id)), ignored);
    if (!data) return;
    if (auto dir = resumable::OpenPlace(shares_, up.place, false)) {
        if (auto part = base::fs::PendingFile::Resumable(**dir, up.id, false)) part->Discard();
    }
}

// Reads back each record named as a 32-character id plus .json. Other names are skipped and left
// on disk. A record that cannot be read, decoded or parsed into a place is deleted, but its data
// is left alone because its place is unknown.
void ResumableUploads::Load() {
    auto dir = base::fs::Dir::Open(recordDir_);
    if (!dir) return;
    auto entries = dir->Read();
    if (!entries) return;
    for (const auto& e : *entries) {
        if (!e.name.ends_with(".json")) continue;
        auto up = std::make_shared<Upload>();
        up->id = e.name.substr(0, e.name.size() - 5);
        if (up->id.size() != 32) continue;
        auto text = base::fs::ReadFile(recordPath(up->id));
        auto doc = text ? base::json::DecodeFirst(*text) : std::unexpected(text.error());
        auto place =
            doc ? resumable::ParsePlace(doc->value("metadata", "")) : std::unexpected(doc.error());
        if (!place) {
            remove(*up, false);
            continue;
        }
        up->metadata = doc->value("metadata", "");
        up->place = std::move(*place);
        up->client = doc->value("client", "");
        // A record without length restores a deferred length; an absent offset or touched reads as
        // 0.
        if (doc->contains("length")) up->length = doc->value("length", std::uint64_t{0});
        up->offset = doc->value("offset", std::uint64_t{0});
        up->touched =
            Clock::time_point(std::chrono::seconds(doc->value("touched", std::int64_t{0})));
        std::lock_guard lock(mu_);
        uploads_.emplace(up->id, std::move(up));
    }
    // Uploads whose recorded last touch is already older than kIdleLimit are removed with their
    // data before any request can reach them.
    expire();
}

// The caller must hold mu_. Uploads are counted per client address. There is room only while the
// total is under kInAll and this client's count is under kPerClient.
bool ResumableUploads::roomForLocked(const std::string& client) const {
    const auto mine = std::ranges::count_if(
        uploads_, [&](const auto& entry) { return entry.second->client == client; });
    return uploads_.size() < kInAll && static_cast<std::size_t>(mine) < kPerClient;
}

bool ResumableUploads::roomFor(const std::string& client) const {
    std::lock_guard lock(mu_);
    return roomForLocked(client);
}

// Erases idle uploads under the lock but deletes their records and data only after releasing it,
// so file work never holds mu_. The shared_ptrs in gone keep each Upload alive until then.
void ResumableUploads::expire() {
    std::vector<std::shared_ptr<Upload>> gone;
    {
        std::lock_guard lock(mu_);
        const auto now = Clock::now();
        std::erase_if(uploads_, [&](const auto& entry) {
            const auto& up = entry.second;
            // A busy upload never expires, however old its touch, so a request still writing is
            // not cut off.
            if (up->busy || now - up->touched < kIdleLimit) return false;
            gone.push_back(up);
            return true;
        });
    }
    for (const auto& up : gone) remove(*up, true);
}

// Expires lazily: an upload found idle past kIdleLimit is erased, removed with its data and
// reported as unknown by returning nullptr, while a busy or fresh one is returned shared.
std::shared_ptr<ResumableUploads::Upload> ResumableUploads::find(std::string_view id) {
    std::shared_ptr<Upload> up;
    {
        std::lock_guard lock(mu_);
        auto it = uploads_.find(id);
        if (it == uploads_.end()) return nullptr;
        up = it->second;
        if (up->busy || Clock::now() - up->touched < kIdleLimit) return up;
        uploads_.erase(it);
    }
    remove(*up, true);
    return nullptr;
}

}  // namespace server
