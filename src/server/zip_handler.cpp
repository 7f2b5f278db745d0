// A shared folder, a folder inside a share or a shared file as one ZIP
// archive, built while it is sent.

#include "base/fs.h"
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

 private:
    http::ResponseWriter& w_;
};

}  // namespace

void Server::handleZip(http::ResponseWriter& w, http::Request& r) {
    const std::string subPath = r.Query("subpath");
    auto target = resolveTarget(w, r, Want::kAny, 404, "Target path not found");
    if (!target) return;
    const auto& [resolved, info] = *target;
    const std::string name = zip::ArchiveName(subPath, resolved.item->Name, resolved.path);
    w.Header().Set("Content-Type", "application/zip");
    w.Header().Set("Content-Disposition", AttachmentDisposition(name));
    w.WriteHeader(200);
    // The body of a HEAD reply is never sent: do not walk a tree for it.
    if (r.method == "HEAD") return;

    // From here on the status has gone out: failures only shorten the archive.
    ReplySink sink(w);
    zip::Writer writer(sink);
    if (info.is_dir) {
        (void)zip::AddTree(writer, resolved.path);
    } else {
        (void)zip::AddFile(writer, resolved.path,
                           base::paths::Base(resolved.path, base::paths::NativeFlavor()));
    }
    (void)writer.Close();
}

}  // namespace server
