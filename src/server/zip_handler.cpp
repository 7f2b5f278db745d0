// A shared folder, a folder inside a share or a shared file as one ZIP
// archive, built while it is sent.

#include <algorithm>

#include "base/fs.h"
#include "http/listener.h"
#include "http/url.h"
#include "server/disposition.h"
#include "server/handlers.h"
#include "sharemgr/manager.h"
#include "zip/walk.h"
#include "zip/writer.h"

namespace server {
namespace {

// The archive as a reply body, written in turns of about kTurnBytes; with no
// length known ahead it travels chunked. The walk compresses the next files
// on the worker pool meanwhile.
class ZipBody : public http::BodyProducer {
 public:
    // The archive of the tree below `root` (only the entries `only` of it
    // when not empty), or of the one file `root`.
    ZipBody(const std::string& root, bool folder, std::vector<std::string> only)
        : only_(std::move(only)) {
        if (folder) {
            archive_ =
                zip::Archive::OfTree(writer_, root, {.only = only_, .runner = http::WorkerPool()});
        } else if (auto file = zip::Archive::OfFile(
                       writer_, root, base::paths::Base(root, base::paths::NativeFlavor()),
                       http::WorkerPool())) {
            archive_ = std::move(*file);
        }
    }

    Next Produce(http::ResponseWriter& w, const std::function<void()>& wake) override {
        sink_.Begin(w);
        const auto enough = [this] { return sink_.Turn() >= kTurnBytes; };
        auto turn = archive_ ? archive_->Step(enough, wake) : zip::Archive::Turn::kDone;
        // A failure means the reply can take no more: the archive ends.
        if (!turn) return Next::kDone;
        if (*turn == zip::Archive::Turn::kMore) return Next::kMore;
        if (*turn == zip::Archive::Turn::kLater) return Next::kLater;
        // The central directory, of a record per entry, goes in turns too.
        auto closed = writer_.CloseUntil(enough);
        return closed && !*closed ? Next::kMore : Next::kDone;
    }

 private:
    static constexpr std::uint64_t kTurnBytes = 256 * 1024;

    // Hands the archive's bytes to the reply of the turn under way, counting
    // them (a file sent from disk by its length).
    class ReplySink : public zip::Sink {
     public:
        void Begin(http::ResponseWriter& w) {
            w_ = &w;
            turn_ = 0;
        }
        std::uint64_t Turn() const { return turn_; }
        base::Status Write(std::string_view data) override {
            turn_ += data.size();
            return w_->Write(data);
        }
        base::Status SendFile(const base::fs::File& file, std::uint64_t offset,
                              std::uint64_t length) override {
            turn_ += length;
            return w_->SendFile(file, offset, length);
        }

     private:
        http::ResponseWriter* w_ = nullptr;
        std::uint64_t turn_ = 0;
    };

    const std::vector<std::string> only_;
    ReplySink sink_;
    zip::Writer writer_{sink_};
    std::optional<zip::Archive> archive_;
};

// Whether every one of `names` is a plain name (no separator, not "." or
// "..") of an entry in the folder `dir`.
bool namesInFolder(const std::string& dir, const std::vector<std::string>& names) {
    auto folder = base::fs::Dir::Open(dir);
    auto entries = folder ? folder->Read() : std::unexpected(folder.error());
    if (!entries) return false;
    return std::ranges::all_of(names, [&](const std::string& n) {
        if (n.empty() || n == "." || n == ".." || n.find_first_of("/\\") != std::string::npos) {
            return false;
        }
        return std::ranges::any_of(*entries, [&](const base::fs::Entry& e) { return e.name == n; });
    });
}

}  // namespace

void HandleZip(const Context& c, http::ResponseWriter& w, http::Request& r) {
    const std::string subPath = r.Query("subpath");
    auto target = ResolveTarget(c, w, r, Want::kAny, 404, "Target path not found");
    if (!target) return;
    const auto& resolved = target->resolved;
    const auto& info = target->info;
    // A subset of a folder: each name must be one of its entries, never a
    // path that leads elsewhere.
    const std::vector<std::string> only = http::QueryValues(r.rawQuery, "name");
    if (!only.empty()) {
        if (!info.IsDir()) {
            http::Error(w, 400, "Names select entries of a folder");
            return;
        }
        if (!namesInFolder(resolved.path, only)) {
            http::Error(w, 400, "Invalid name");
            return;
        }
    }
    const std::string name = zip::ArchiveName(subPath, resolved.item->Name, resolved.path);
    w.Header().Set("Content-Type", "application/zip");
    w.Header().Set("Content-Disposition", AttachmentDisposition(name));
    w.WriteHeader(200);
    // The body of a HEAD reply is never sent: do not walk a tree for it.
    if (r.method == "HEAD") return;

    r.producer = std::make_unique<ZipBody>(resolved.path, info.IsDir(), only);
}

}  // namespace server
