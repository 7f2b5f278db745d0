/*
 * Serves tus uploads. Serve checks the protocol version and sends each request, by method and by
 * whether an id is given, to create, head, patch or terminate. create and patch validate the
 * request and mark the Upload busy under mu_, then hand the body to a Patch consumer. Patch writes
 * the bytes and hashes them when a checksum was sent. At End it records the offset reached, and
 * once the known length is reached it calls finish, which gives the file its name and forgets the
 * upload. The busy flag is cleared by Patch's destructor or by the early exits, so only one
 * request writes an upload at a time. Records are built under mu_ and written to disk outside it.
 */
#include "server/resumable.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/paths.h"
#include "http/budget.h"
#include "http/range.h"
#include "http/url.h"
#include "server/handlers.h"
#include "server/resumable_upload.h"

namespace server {
namespace {

// Every request except OPTIONS must send exactly this value in Tus-Resumable.
constexpr std::string_view kVersion = "1.0.0";
// Sent only in OPTIONS replies.
constexpr std::string_view kExtensions =
    "creation,creation-with-upload,creation-defer-length,expiration,termination,checksum";
// Both a PATCH and a creation that carries its first bytes must use this content type, compared
// case-insensitively.
constexpr std::string_view kPieceType = "application/offset+octet-stream";
constexpr std::string_view kEndpoint = "/api/uploads";
// A long PATCH without a checksum has its progress recorded this often, so
// that a restart in its middle loses at most this much.
constexpr std::uint64_t kRecordEvery = 64 << 20;

// Accepts only a complete run of decimal digits: "12" gives 12. "", "12a", "-1", "+1" or a value
// past 2^64-1 give nullopt.
std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

// Lets out-of-space failures be answered 507 instead of 500.
bool noSpace(const base::Error& e) { return e.Code() == std::errc::no_space_on_device; }

// The SHA-1 digest an Upload-Checksum header names, nullopt without one.
std::expected<std::optional<std::string>, std::string> checksumOf(const http::Request& r) {
    // Expected form is "sha1 <base64>", and the algorithm name is the text before the first space.
    // "md5 x" is unsupported. "sha1" with no digest decodes "" and fails the 20-byte check.
    const std::string header = r.headers.Get("Upload-Checksum");
    if (header.empty()) return std::nullopt;
    std::string_view text = header;
    std::size_t space = text.find(' ');
    if (text.substr(0, space) != "sha1") return std::unexpected("Unsupported checksum algorithm");
    auto digest = base::crypto::FromBase64(
        space == std::string_view::npos ? "" : base::TrimSpace(text.substr(space + 1)));
    if (!digest || digest->size() != 20)
        return std::unexpected("Upload-Checksum is no sha1 digest");
    // The digest is kept as its 20 raw bytes, to compare with the raw SHA-1 in Patch::End.
    return digest;
}

}  // namespace

// One request's bytes of one upload, written as they arrive; at its end the
// offset is recorded, and the file takes its place once it is whole.
class ResumableUploads::Patch final : public http::BodyConsumer {
 public:
    // `data` lies in `*dir`.
    Patch(ResumableUploads& owner, std::shared_ptr<Upload> up, std::unique_ptr<base::fs::Dir> dir,
          base::fs::PendingFile data, std::optional<std::string> checksum, bool created)
        : owner_(owner),
          up_(std::move(up)),
          dir_(std::move(dir)),
          data_(std::move(data)),
          start_(up_->offset),
          checksum_(std::move(checksum)),
          created_(created) {
        // A checksum is hashed only when one was sent. sha_ being set also turns off Take's
        // periodic records, because bytes of a checksummed piece count only if the whole piece
        // matches.
        if (checksum_) sha_.emplace();
    }
    // Clears busy whenever the consumer is destroyed, so the next PATCH can write this upload.
    ~Patch() override {
        std::lock_guard lock(owner_.mu_);
        up_->busy = false;
    }

    base::Status Take(std::string_view piece) override {
        // With a known length, a piece that would pass it is refused before any of it is written.
        // For example, length 100, start_ 90, written_ 5 and a 10-byte piece give 105 > 100.
        if (up_->length && start_ + written_ + piece.size() > *up_->length) {
            overLength_ = true;
            return base::Fail("more bytes than the upload's length");
        }
        if (auto st = data_.Write(piece); !st) {
            // The error is kept so that End can decide how much data to keep and whether to answer
            // 507 or 500.
            writeError_ = st.error();
            return st;
        }
        if (sha_) sha_->Update(piece);
        written_ += piece.size();
        // Without a checksum, progress is recorded each time another 64 MiB has been written since
        // the last record. Starting at 0, records fall at 64 MiB, 128 MiB and so on.
        if (!sha_ && written_ - recorded_ >= kRecordEvery) {
            recorded_ = written_;
            std::string record;
            {
                std::lock_guard lock(owner_.mu_);
                up_->offset = start_ + written_;
                up_->touched = Clock::now();
                record = recordOf(*up_);
            }
            // Written outside the lock. While busy is set, only this request writes this upload's
            // record.
            owner_.writeRecord(up_->id, record);
        }
        return {};
    }

    void End(http::ResponseWriter& w, base::Status body) override {
        w.Header().Set("Tus-Resumable", std::string(kVersion));
        bool keep = true;
        // The checksum covers only this request's bytes. They are kept only if the body arrived
        // complete and the digest matches.
        if (sha_) {
            // Only a piece whose checksum holds is kept, whole.
            auto digest = sha_->Digest();
            keep =
                body && *checksum_ == std::string_view(reinterpret_cast<const char*>(digest.data()),
                                                       digest.size());
        }
        // Choosing the offset to keep: on a checksum failure it falls back to start_. After a
        // write error it is the file's real size clamped into [start_, start_+written_]. For
        // example, start_ 100, written_ 50 and a 130-byte file keep 130, while an unreadable size
        // keeps 100.
        std::uint64_t offset = start_ + written_;
        if (!keep) {
            offset = start_;
        } else if (writeError_) {
            // What a failed write left is kept as far as it went.
            offset = std::clamp(data_.Size().value_or(start_), start_, offset);
        }
        // Bytes past the kept offset are cut off. After a write error the file is truncated even
        // when nothing is dropped, and a failed truncate is ignored.
        if (offset != start_ + written_ || writeError_) (void)data_.Truncate(offset);
        std::string record;
        {
            std::lock_guard lock(owner_.mu_);
            // touched moves only when the offset changed, so a request that made no progress does
            // not delay the idle limit.
            if (offset != up_->offset) up_->touched = Clock::now();
            up_->offset = offset;
            record = recordOf(*up_);
        }
        // The record is written on failure too, so the stored offset matches the truncated data.
        owner_.writeRecord(up_->id, record);
        w.Header().Set("Upload-Offset", std::to_string(offset));
        w.Header().Set("Upload-Expires", up_->expires());
        if (created_) w.Header().Set("Location", std::string(kEndpoint) + "/" + up_->id);
        // Errors are reported in this order: write failure, too many bytes, checksum mismatch on a
        // complete body, then a broken-off body. Each reply already carries Upload-Offset for the
        // client to go on from.
        if (writeError_) {
            http::Error(w, noSpace(*writeError_) ? 507 : 500,
                        noSpace(*writeError_) ? "Not enough free space on this computer"
                                              : "The upload could not be written");
            return;
        }
        if (overLength_) {
            http::Error(w, 413, "More bytes than the upload's length");
            return;
        }
        if (sha_ && body && !keep) {
            // 460 is the status tus's checksum extension gives for a mismatch.
            http::Error(w, 460, "Checksum mismatch");
            return;
        }
        if (!body) {
            http::Error(w, 400, "The request body broke off");
            return;
        }
        // The upload finishes only when its length is known and reached. A deferred-length upload
        // stays open until some PATCH supplies Upload-Length. finish writes its own error reply.
        if (up_->length && offset == *up_->length && !owner_.finish(*up_, *dir_, data_, w)) return;
        // 201 answers a creation that carried bytes, and 204 answers a plain PATCH.
        w.WriteHeader(created_ ? 201 : 204);
    }

 private:
    ResumableUploads& owner_;
    std::shared_ptr<Upload> up_;
    std::unique_ptr<base::fs::Dir> dir_;
    base::fs::PendingFile data_;
    // The upload's offset when the Patch was made, which create or patch has checked against the
    // request.
    const std::uint64_t start_;
    std::optional<std::string> checksum_;
    std::optional<base::crypto::Sha1> sha_;
    const bool created_;
    // written_ counts the bytes this request has taken. recorded_ holds the value of written_ at
    // the last periodic record.
    std::uint64_t written_ = 0, recorded_ = 0;
    std::optional<base::Error> writeError_;
    bool overLength_ = false;
};

void ResumableUploads::Serve(http::ResponseWriter& w, http::Request& r, std::string_view id) {
    // Set first so that every reply, errors included, carries it.
    w.Header().Set("Tus-Resumable", std::string(kVersion));
    if (r.method == "OPTIONS") {
        options(w);
        return;
    }
    // Every other request names the version it speaks.
    if (r.headers.Get("Tus-Resumable") != kVersion) {
        // A 412 reply names the one version this server speaks.
        w.Header().Set("Tus-Version", std::string(kVersion));
        http::Error(w, 412, "Tus-Resumable must be 1.0.0");
        return;
    }
    // On the collection only POST is allowed. On an upload only HEAD, PATCH and DELETE are
    // allowed. Anything else gets 405 with the Allow list for that target.
    if (id.empty() && r.method == "POST") {
        create(w, r);
    } else if (!id.empty() && r.method == "HEAD") {
        head(w, id);
    } else if (!id.empty() && r.method == "PATCH") {
        patch(w, r, id);
    } else if (!id.empty() && r.method == "DELETE") {
        terminate(w, id);
    } else {
        w.Header().Set("Allow", id.empty() ? "POST, OPTIONS" : "HEAD, PATCH, DELETE, OPTIONS");
        http::Error(w, 405, "Method not allowed");
    }
}

void ResumableUploads::options(http::ResponseWriter& w) {
    w.Header().Set("Tus-Version", std::string(kVersion));
    w.Header().Set("Tus-Extension", std::string(kExtensions));
    w.Header().Set("Tus-Max-Size", std::to_string(kMaxSize));
    w.Header().Set("Tus-Checksum-Algorithm", "sha1");
    w.WriteHeader(204);
}

void ResumableUploads::create(http::ResponseWriter& w, http::Request& r) {
    auto up = std::make_shared<Upload>();
    const std::string lengthText = r.headers.Get("Upload-Length");
    // A request needs either a known length or Upload-Defer-Length: 1. A known length must parse
    // and not pass kMaxSize, so "Upload-Length: 5GB" gets 400.
    if (!lengthText.empty()) {
        up->length = number(lengthText);
        if (!up->length) {
            http::Error(w, 400, "Upload-Length must be a number of bytes");
            return;
        }
        if (*up->length > kMaxSize) {
            http::Error(w, 413, "The file is larger than this server takes");
            return;
        }
    } else if (r.headers.Get("Upload-Defer-Length") != "1") {
        http::Error(w, 400, "Upload-Length or Upload-Defer-Length: 1 is needed");
        return;
    }
    up->metadata = r.headers.Get("Upload-Metadata");
    auto place = resumable::ParsePlace(up->metadata);
    if (!place) {
        http::Error(w, 400, place.error().Message());
        return;
    }
    up->place = std::move(*place);
    // Expired uploads are cleared before counting, so they take no room.
    expire();
    up->client = http::PeerOf(r.remoteAddress).address;
    // A quick check without the lock refuses early, before any folder is opened. It is made again
    // under mu_ before the upload is registered.
    if (!roomFor(up->client)) {
        http::Error(w, 429, "Too many unfinished uploads: finish or cancel some first");
        return;
    }
    auto dir = resumable::OpenPlace(shares_, up->place, true);
    if (!dir) {
        http::Error(w, dir.error().status, dir.error().message);
        return;
    }
    // kSkip refuses a name taken at creation. A name taken later is handled in finish with a
    // numbered name.
    if (up->place.conflict == resumable::Conflict::kSkip && (*dir)->Has(up->place.name)) {
        http::Error(w, 409, "A file of that name is already there");
        return;
    }
    // Checked only when both the length and the free space are known. The file must leave
    // kSpaceLeft, 1 GiB, free: a 9.5 GiB file with 10 GiB free needs 10.5 GiB and gets 507.
    if (auto free = (*dir)->FreeSpace(); up->length && free && *free < *up->length + kSpaceLeft) {
        http::Error(w, 507, "Not enough free space on this computer for this file");
        return;
    }
    // The checksum matters only when this request carries the first piece, but a bad header is
    // refused either way.
    auto checksum = checksumOf(r);
    if (!checksum) {
        http::Error(w, 400, checksum.error());
        return;
    }
    up->touched = Clock::now();
    {
        std::lock_guard lock(mu_);
        // Looked at again: others may have made theirs meanwhile.
        if (!roomForLocked(up->client)) {
            http::Error(w, 429, "Too many unfinished uploads: finish or cancel some first");
            return;
        }
        // 16 random bytes give 32 hexadecimal digits, the length HandleResumable requires of an
        // id.
        up->id = base::crypto::Hex(base::crypto::RandomBytes(16));
        uploads_.emplace(up->id, up);
    }
    // The record comes first: one whose data was never made is dropped by
    // the first request for it, while data without a record would stay
    // hidden for ever. Nobody knows the upload yet, so nobody else writes it.
    writeRecord(up->id, recordOf(*up));
    auto data = base::fs::PendingFile::Resumable(**dir, up->id, true);
    // Creation is undone: the record is removed without data, since none was made, and the map
    // entry is erased.
    if (!data) {
        remove(*up, false);
        std::lock_guard lock(mu_);
        uploads_.erase(up->id);
        if (base::fs::Classify(data.error()) == base::fs::Failure::kDenied) {
            http::Error(w, 403, "Permission denied");
        } else if (noSpace(data.error())) {
            http::Error(w, 507, "Not enough free space on this computer");
        } else {
            http::Error(w, 500, "The upload could not be begun");
        }
        return;
    }
    {
        std::lock_guard lock(mu_);
        // The creating request may carry the first bytes.
        up->busy = http::EqualFoldASCII(r.headers.Get("Content-Type"), kPieceType);
    }
    // busy was set under mu_ and is cleared by Patch's destructor. A creation without a body
    // leaves busy false.
    if (up->busy) {
        // created=true makes End answer 201 with a Location header.
        r.consumer = std::make_unique<Patch>(*this, up, std::move(*dir), std::move(*data),
                                             std::move(*checksum), true);
        return;
    }
    w.Header().Set("Location", std::string(kEndpoint) + "/" + up->id);
    w.Header().Set("Upload-Expires", up->expires());
    w.Header().Set("Upload-Offset", "0");
    // An engaged length of 0 is already whole and is finished here without any PATCH. A deferred
    // (empty) length compares unequal to 0.
    if (up->length == 0 && !finish(*up, **dir, *data, w)) return;
    w.WriteHeader(201);
}

void ResumableUploads::head(http::ResponseWriter& w, std::string_view id) {
    // Keeps a cached offset from being reused when the client resumes.
    w.Header().Set("Cache-Control", "no-store");
    auto up = find(id);
    if (!up) {
        http::Error(w, 404, "Upload not found");
        return;
    }
    // Read under mu_ because a running Patch updates offset.
    std::lock_guard lock(mu_);
    w.Header().Set("Upload-Offset", std::to_string(up->offset));
    if (up->length) {
        w.Header().Set("Upload-Length", std::to_string(*up->length));
    } else {
        w.Header().Set("Upload-Defer-Length", "1");
    }
    if (!up->metadata.empty()) w.Header().Set("Upload-Metadata", up->metadata);
    w.Header().Set("Upload-Expires", up->expires());
    w.WriteHeader(200);
}

void ResumableUploads::patch(http::ResponseWriter& w, http::Request& r, std::string_view id) {
    if (!http::EqualFoldASCII(r.headers.Get("Content-Type"), kPieceType)) {
        http::Error(w, 415, "Content-Type must be application/offset+octet-stream");
        return;
    }
    auto offset = number(r.headers.Get("Upload-Offset"));
    if (!offset) {
        http::Error(w, 400, "Upload-Offset must be a number of bytes");
        return;
    }
    auto checksum = checksumOf(r);
    if (!checksum) {
        http::Error(w, 400, checksum.error());
        return;
    }
    auto up = find(id);
    if (!up) {
        http::Error(w, 404, "Upload not found");
        return;
    }
    // Refuses with the offset the upload is at, for the client to go on from.
    auto mismatch = [&](std::uint64_t at) {
        w.Header().Set("Upload-Offset", std::to_string(at));
        http::Error(w, 409, "Upload-Offset does not match: the upload is at " + std::to_string(at));
    };
    std::string record;  // to write when the length was given now
    {
        std::lock_guard lock(mu_);
        // A second writer gets 423 at once instead of waiting.
        if (up->busy) {
            http::Error(w, 423, "Another request is writing this upload");
            return;
        }
        // The client must send the server's offset exactly. Otherwise a 409 tells it where to go
        // on from.
        if (*offset != up->offset) {
            mismatch(up->offset);
            return;
        }
        // A deferred length may be given once, with any later PATCH. It must be at least the
        // offset and at most kMaxSize, or it is dropped again with 400. For example, offset 1000
        // with Upload-Length 500 is refused.
        if (const std::string length = r.headers.Get("Upload-Length");
            !up->length && !length.empty()) {
            up->length = number(length);
            if (!up->length || *up->length < up->offset || *up->length > kMaxSize) {
                up->length.reset();
                http::Error(w, 400,
                            "Upload-Length must be a number of bytes no less than the offset");
                return;
            }
            record = recordOf(*up);
        }
        up->busy = true;
    }
    // Written outside the lock, as are all records.
    if (!record.empty()) writeRecord(up->id, record);
    // Undoes busy on the exits taken before a Patch owns the upload. From then on, the Patch's
    // destructor does it.
    auto release = [&] {
        std::lock_guard lock(mu_);
        up->busy = false;
    };
    auto dir = resumable::OpenPlace(shares_, up->place, false);
    if (!dir) {
        release();
        http::Error(w, dir.error().status, dir.error().message);
        return;
    }
    auto data = base::fs::PendingFile::Resumable(**dir, up->id, false);
    // A missing data file and an unreadable size both end the upload.
    auto size = data ? data->Size() : std::unexpected(data.error());
    if (!size) {
        // Its bytes were removed behind the server's back: it cannot go on.
        {
            std::lock_guard lock(mu_);
            // Erased from the map before removal. busy is not released because the upload is
            // forgotten.
            uploads_.erase(up->id);
        }
        remove(*up, false);
        http::Error(w, 404, "The upload's data is gone");
        return;
    }
    // Data shorter than the record is taken as the truth. For example, a record at 200 with a
    // 150-byte file drops the record to 150, and a 409 asks the client to resend from 150.
    if (*size < up->offset) {
        {
            std::lock_guard lock(mu_);
            up->offset = *size;
            record = recordOf(*up);
        }
        writeRecord(up->id, record);
        release();
        mismatch(*size);
        return;
    }
    // The record may lag behind the data (a restart in the middle of a
    // piece): what it does not count is cut off and sent again.
    if (*size > up->offset && !data->Truncate(up->offset)) {
        release();
        http::Error(w, 500, "The upload could not be written");
        return;
    }
    // created=false makes End answer 204 and send no Location header.
    r.consumer = std::make_unique<Patch>(*this, up, std::move(*dir), std::move(*data),
                                         std::move(*checksum), false);
}

void ResumableUploads::terminate(http::ResponseWriter& w, std::string_view id) {
    auto up = find(id);
    if (!up) {
        http::Error(w, 404, "Upload not found");
        return;
    }
    {
        std::lock_guard lock(mu_);
        // An upload being written cannot be terminated.
        if (up->busy) {
            http::Error(w, 423, "Another request is writing this upload");
            return;
        }
        uploads_.erase(up->id);
    }
    // Removes the record and the data.
    remove(*up, true);
    w.WriteHeader(204);
}

bool ResumableUploads::finish(Upload& up, const base::fs::Dir& dir, base::fs::PendingFile& data,
                              http::ResponseWriter& w) {
    // Only a whole file takes its name.
    if (data.Size().value_or(0) != up.length) {
        http::Error(w, 500, "The upload's data is not whole");
        return false;
    }
    // lastModified is taken as milliseconds since the epoch.
    if (up.place.lastModified) {
        (void)data.SetModTime(Clock::time_point(std::chrono::milliseconds(*up.place.lastModified)));
    }
    const std::string& name = up.place.name;
    // A file replaces its namesake when asked to and able to; otherwise
    // (asked to keep both, or to skip a name that was taken meanwhile, or
    // the namesake is a folder) it takes a free numbered name: the bytes
    // sent are never thrown away here.
    base::Result<std::string> stored = name;
    // An existing name is replaced only when the upload asked for that and the directory allows
    // it. Otherwise CommitUnique picks a free name.
    if (up.place.conflict == resumable::Conflict::kReplace && dir.Replaceable(name)) {
        if (auto committed = data.Commit(name); !committed) {
            stored = std::unexpected(committed.error());
        }
    } else {
        stored = data.CommitUnique(name);
    }
    if (!stored) {
        // The bytes stay: a later PATCH at the end tries again.
        http::Error(w, 500, "The file could not take its name");
        return false;
    }
    // The name the file took, percent-encoded, for a client that kept both.
    w.Header().Set("Stored-As", http::EscapePath(*stored));
    {
        // The upload is forgotten only after the file has its name. remove leaves the data, which
        // has become the file.
        std::lock_guard lock(mu_);
        uploads_.erase(up.id);
    }
    remove(up, false);
    return true;
}

void HandleResumable(const Context& c, http::ResponseWriter& w, http::Request& r) {
    constexpr std::string_view kCollection = "/api/uploads";
    // The path after the collection. An empty rest means the collection itself.
    std::string_view id = std::string_view(r.path).substr(kCollection.size());
    if (id.starts_with('/')) {
        id.remove_prefix(1);
        // An upload's name is 32 hexadecimal digits; nothing else is one.
        if (id.size() != 32 || id.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
            http::Error(w, 404, "Upload not found");
            return;
        }
    }
    c.uploads.Serve(w, r, id);
}

}  // namespace server
