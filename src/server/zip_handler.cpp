// A shared folder, a folder inside a share or a shared file as one ZIP
// archive, built while it is sent.

#include <algorithm>

#include "base/fs.h"
#include "http/server.h"
#include "http/url.h"
#include "server/disposition.h"
#include "server/server.h"
#include "sharemgr/manager.h"
#include "zip/walk.h"
#include "zip/writer.h"

namespace server {
namespace {

// The archive goes straight into the reply; with no length known ahead it
// travels chunked. The writer's own buffer gathers small pieces.
class ReplySink : public zip::Sink {
 public:
    explicit ReplySink(http::ResponseWriter& w) : w_(w) {}
    base::Status Write(std::string_view data) override { return w_.Write(data); }
    base::Status SendFile(const base::fs::File& file, std::uint64_t offset,
                          std::uint64_t length) override {
        return w_.SendFile(file, offset, length);
    }

 private:
    http::ResponseWriter& w_;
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

void Server::handleZip(http::ResponseWriter& w, http::Request& r) {
    const std::string subPath = r.Query("subpath");
    auto target = resolveTarget(w, r, Want::kAny, 404, "Target path not found");
    if (!target) return;
    const auto& [resolved, info] = *target;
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

    // From here on the status has gone out: failures only shorten the archive.
    ReplySink sink(w);
    zip::Writer writer(sink);
    if (info.IsDir()) {
        // The next files are compressed on the core's worker pool.
        (void)zip::AddTree(writer, resolved.path, {.only = only, .runner = http::WorkerPool()});
    } else {
        (void)zip::AddFile(writer, resolved.path,
                           base::paths::Base(resolved.path, base::paths::NativeFlavor()));
    }
    (void)writer.Close();
}

}  // namespace server
