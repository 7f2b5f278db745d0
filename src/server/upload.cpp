// Uploads into a shared folder. Every file of the form is streamed into a
// temporary file beside its destination, and the temporaries are renamed over
// their destinations only once the whole body has been read and parsed: an
// upload that breaks off or is malformed changes nothing in the folder.

#include <optional>
#include <vector>

#include "base/fs.h"
#include "http/multipart.h"
#include "server/server.h"
#include "sharemgr/manager.h"

namespace server {
namespace {

// A form may have at most this many parts: each costs work, so an endless
// stream of tiny parts must not keep a request busy.
constexpr std::size_t kMaxParts = 1000;
// Fields that are not files are read and dropped, but they still may not
// stream without end.
constexpr std::size_t kMaxFieldBytes = 10 << 20;
// One read of the body; the only buffer the upload holds.
constexpr std::size_t kReadBuffer = 256 << 10;

// The name a file is stored under: the last element of the name the client
// sent, with "/" and "\" both separating and a drive prefix dropped, whatever
// the platform. "" when that leaves no usable name ("", ".", "..", a root), or
// when the sent name is no file name: one ending in a separator names a
// folder, and a raw quote shows a name the form's quoting could not carry.
std::string uploadName(std::string_view sent) {
    if (sent.ends_with('/') || sent.ends_with('\\') || sent.find('"') != std::string_view::npos) {
        return "";
    }
    std::string name = base::paths::Base(sent, base::paths::Flavor::kWindows);
    if (name == "." || name == ".." || name == "\\" || name == "/" ||
        name.find('\0') != std::string::npos) {
        return "";
    }
    return name;
}

class UploadForm : public http::MultipartHandler {
 public:
    UploadForm(const base::fs::Dir& dir, bool keepBoth) : dir_(dir), keepBoth_(keepBoth) {}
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
        std::string name = uploadName(part.fileName);
        if (name.empty()) return {};
        if (!keepBoth_ && !dir_.Replaceable(name)) return {};
        auto file = base::fs::PendingFile::Create(dir_);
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
    std::optional<Pending> current_;
    // Finished temporaries, closed; removed with the form unless committed.
    std::vector<Pending> complete_;
};

}  // namespace

void Server::removeUploadLeftovers() {
    for (const auto& item : shareMgr.GetShares()) {
        if (!item->IsDir) continue;
        if (auto dir = base::fs::Dir::Open(item->Path)) dir->RemoveStaleTemporaries();
    }
}

void Server::handleUpload(http::ResponseWriter& w, http::Request& r) {
    auto target = resolveTarget(w, r, Want::kFolder, 400, "Upload destination must be a directory");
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
    dir->RemoveStaleTemporaries();
    const bool keepBoth = r.Query("conflict") == "rename";
    UploadForm form(*dir, keepBoth);
    http::MultipartParser parser(*boundary, form, {.maxParts = kMaxParts});
    std::vector<char> buf(kReadBuffer);
    for (;;) {
        auto n = r.body->Read(buf.data(), buf.size());
        // A body that breaks off (the client went away) leaves nothing
        // behind: the temporaries go with the form.
        if (!n || (*n > 0 && !parser.Feed(std::string_view(buf.data(), *n)))) {
            http::Error(w, 400, "No files uploaded");
            return;
        }
        if (*n == 0) break;
    }
    if (!parser.Finish() || form.FileParts() == 0) {
        http::Error(w, 400, "No files uploaded");
        return;
    }
    std::vector<std::string> stored = form.Commit();
    base::json::Value reply = base::json::Value::object();
    reply["status"] = "success";
    reply["uploaded"] = stored.size();
    // Asked to keep both, the caller learns the names the files took.
    if (keepBoth) reply["files"] = stored;
    http::JSON(w, reply);
}

}  // namespace server
