// Uploads into a shared folder. Every file of the form is streamed into a
// temporary file beside its destination, and the temporaries are renamed over
// their destinations only once the whole body has been read and parsed: an
// upload that breaks off or is malformed changes nothing in the folder.

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "base/fs.h"
#include "http/multipart.h"
#include "server/handlers.h"
#include "sharemgr/manager.h"

namespace server {
namespace {

// A form may have at most this many parts: each costs work, so an endless
// stream of tiny parts must not keep a request busy.
constexpr std::size_t kMaxParts = 1000;
// Fields that are not files are read and dropped, but they still may not
// stream without end.
constexpr std::size_t kMaxFieldBytes = 10 << 20;

class UploadForm : public http::MultipartHandler {
 public:
    // `first`, when given, is a temporary already made in `dir`, for the
    // first file.
    UploadForm(const base::fs::Dir& dir, std::optional<base::fs::PendingFile> first, bool keepBoth)
        : dir_(dir), keepBoth_(keepBoth), first_(std::move(first)) {}
    UploadForm(const UploadForm&) = delete;
    UploadForm& operator=(const UploadForm&) = delete;

    base::Status OnPartBegin(const http::PartInfo& part) override {
        kind_ = Kind::kIgnored;
        if (!part.hasFileName && part.contentType.empty()) {
            kind_ = Kind::kField;
            return {};
        }
        // A part of "files" without a file name is no file (a form sends
        // such a part when nothing was chosen).
        if (part.name != "files" || part.fileName.empty()) return {};
        ++fileParts_;
        std::string name = UploadName(part.fileName);
        if (name.empty()) return {};
        if (!keepBoth_ && !dir_.Replaceable(name)) return {};
        auto file = first_ ? base::Result<base::fs::PendingFile>(std::move(*first_))
                           : base::fs::PendingFile::Create(dir_);
        first_.reset();
        if (!file) return {};
        current_.emplace(Pending{std::move(*file), std::move(name)});
        kind_ = Kind::kFile;
        return {};
    }

    base::Status OnPartData(std::string_view data) override {
        if (kind_ == Kind::kField) {
            fieldBytes_ += data.size();
            if (fieldBytes_ > kMaxFieldBytes) return base::Fail("form fields too large");
        } else if (kind_ == Kind::kFile && current_) {
            // A file that cannot be written whole (a full disk) is dropped,
            // not counted; the rest of the form is still read.
            if (!current_->file.Write(data)) current_.reset();
        }
        return {};
    }

    base::Status OnPartEnd() override {
        if (kind_ == Kind::kFile && current_) {
            if (current_->file.Finish()) complete_.push_back(std::move(*current_));
            current_.reset();
        }
        kind_ = Kind::kIgnored;
        return {};
    }

    // How many parts of the field "files" named a file.
    std::size_t FileParts() const { return fileParts_; }

    // Moves every complete file into place, in body order; returns the
    // names they were stored under.
    std::vector<std::string> Commit() {
        std::vector<std::string> stored;
        for (auto& p : complete_) {
            if (keepBoth_) {
                if (auto name = p.file.CommitUnique(p.name)) stored.push_back(std::move(*name));
                continue;
            }
            // Checked again: the folder may have changed while the body came.
            if (dir_.Replaceable(p.name) && p.file.Commit(p.name)) stored.push_back(p.name);
        }
        complete_.clear();
        return stored;
    }

 private:
    enum class Kind { kIgnored, kField, kFile };
    struct Pending {
        base::fs::PendingFile file;
        std::string name;
    };

    const base::fs::Dir& dir_;
    const bool keepBoth_;
    Kind kind_ = Kind::kIgnored;
    std::size_t fileParts_ = 0;
    std::size_t fieldBytes_ = 0;
    std::optional<base::fs::PendingFile> first_;
    std::optional<Pending> current_;
    // Finished temporaries, closed; removed with the form unless committed.
    std::vector<Pending> complete_;
};

// One upload's body, taken as it arrives: parsed and written on a worker
// piece by piece, the reply written once it has ended.
class Upload final : public http::BodyConsumer {
 public:
    // `first`, when given, is a temporary already made in `*dir`.
    Upload(std::unique_ptr<const base::fs::Dir> dir, std::optional<base::fs::PendingFile> first,
           std::string_view boundary, bool keepBoth)
        : dir_(std::move(dir)),
          keepBoth_(keepBoth),
          form_(*dir_, std::move(first), keepBoth),
          parser_(boundary, form_, {.maxParts = kMaxParts}) {}

    base::Status Take(std::string_view piece) override { return parser_.Feed(piece); }

    void End(http::ResponseWriter& w, base::Status body) override {
        // A body that broke off (the client went away) or did not parse
        // leaves nothing behind: the temporaries go with the form.
        if (!body || !parser_.Finish() || form_.FileParts() == 0) {
            http::Error(w, 400, "No files uploaded");
            return;
        }
        std::vector<std::string> stored = form_.Commit();
        base::json::Value reply = base::json::Value::object();
        reply["status"] = "success";
        reply["uploaded"] = stored.size();
        // Files that were sent and not written: the reply stays as it always
        // was when every file was.
        if (stored.size() < form_.FileParts()) {
            reply["skipped"] = form_.FileParts() - stored.size();
        }
        // Asked to keep both, the caller learns the names the files took.
        if (keepBoth_) reply["files"] = stored;
        http::JSON(w, reply);
    }

 private:
    // Outlives the form, whose temporaries live in it; on the heap, so that
    // they can be made before the upload is.
    std::unique_ptr<const base::fs::Dir> dir_;
    const bool keepBoth_;
    UploadForm form_;
    http::MultipartParser parser_;
};

}  // namespace

std::string UploadName(std::string_view sent) {
    if (sent.ends_with('/')) return "";
    const std::size_t trail = sent.find_last_not_of('\\') + 1;
    if (trail == 0) return "";
    std::string name = base::paths::Base(sent.substr(0, trail), base::paths::Flavor::kWindows);
    if (name == "\\") return "";
    name += sent.substr(trail);
    const bool control = std::ranges::any_of(
        name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    if (control || base::fs::IsUploadTemporary(name) ||
        !base::paths::IsStorableName(name, base::paths::NativeFlavor())) {
        return "";
    }
    return name;
}

void RemoveUploadLeftovers(const sharemgr::Manager& shares) {
    for (const auto& item : shares.GetShares()) {
        if (!item->IsDir) continue;
        if (auto dir = base::fs::Dir::Open(item->Path)) dir->RemoveStaleTemporaries();
    }
}

void HandleUpload(const Context& c, http::ResponseWriter& w, http::Request& r) {
    auto target =
        ResolveTarget(c, w, r, Want::kFolder, 400, "Upload destination must be a directory");
    if (!target) return;
    const auto& resolved = target->resolved;
    auto boundary = http::MultipartBoundary(r.headers.Get("Content-Type"));
    if (!boundary) {
        http::Error(w, 400, "No files uploaded");
        return;
    }

    // The folder is reached from the share's top without following links,
    // so nothing is ever written through one.
    auto rel = base::paths::Rel(resolved.item->Path, resolved.path, base::paths::NativeFlavor());
    auto dir = rel ? base::fs::Dir::OpenForWriting(resolved.item->Path, *rel)
                   : std::unexpected(rel.error());
    if (!dir) {
        if (base::fs::Classify(dir.error()) == base::fs::Failure::kLink) {
            http::Error(w, 403, "Upload destination is reached through a link");
        } else {
            http::Error(w, 400, "Upload destination must be a directory");
        }
        return;
    }
    auto folder = std::make_unique<const base::fs::Dir>(std::move(*dir));
    folder->RemoveStaleTemporaries();
    // The first file's temporary is made before the body is read: a folder
    // that cannot be written is refused before the client sends its files.
    // Other failures (no space left) may pass by the time a file comes: its
    // temporary is tried again then, and the file skipped if it fails.
    auto first = base::fs::PendingFile::Create(*folder);
    if (!first && base::fs::Classify(first.error()) == base::fs::Failure::kDenied) {
        http::Error(w, 403, "Permission denied");
        return;
    }
    // The body is read as it comes, each piece written on a worker.
    r.consumer = std::make_unique<Upload>(std::move(folder),
                                          first ? std::optional(std::move(*first)) : std::nullopt,
                                          *boundary, r.Query("conflict") == "rename");
}

}  // namespace server
