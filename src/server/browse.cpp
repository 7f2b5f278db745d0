// Folder listings: what a share holds, one level at a time.

#include <algorithm>

#include "base/fs.h"
#include "server/handlers.h"
#include "server/listing.h"
#include "sharemgr/manager.h"

namespace server {

std::string EntrySubPath(std::string_view subPath, std::string_view name, base::paths::Flavor f) {
    std::string p = base::paths::Join(subPath, name, f);
    if (f == base::paths::Flavor::kWindows) std::ranges::replace(p, '\\', '/');
    return p;
}

std::string EntryPathPrefix(std::string_view subPath, base::paths::Flavor f) {
    std::string p = EntrySubPath(subPath, "x", f);
    p.pop_back();
    return p;
}

std::string EchoSubPath(std::string_view subPath, base::paths::Flavor f) {
    std::string p(subPath);
    if (f == base::paths::Flavor::kWindows) std::ranges::replace(p, '\\', '/');
    return p;
}

namespace {

// The reply body, {"items":[...],"share":...,"subpath":...}: the folder is
// read whole, then written in turns of about kTurnBytes, so that neither its
// memory nor a worker's time grows with the folder's size or the client's
// pace.
class ListingBody : public http::BodyProducer {
 public:
    ListingBody(std::shared_ptr<const sharemgr::SharedItem> share,
                std::optional<std::string> subPath)
        : share_(std::move(share)), subPath_(std::move(subPath)) {
        out_.reserve(kSliceBytes + kSliceBytes / 8);
        out_ = "{\"items\":[";
    }

    // The single entry of a shared file's listing.
    void Item(const sharemgr::FileNode& node) { append(node); }

    // The entries of `listing`, named with `prefix`, go out in turns.
    void Entries(base::fs::Listing listing, std::string prefix) {
        listing_ = std::move(listing);
        prefix_ = std::move(prefix);
    }

    Next Produce(http::ResponseWriter& w, const std::function<void()>&) override {
        const auto flavor = base::paths::NativeFlavor();
        std::size_t turn = 0;
        for (; listing_ && next_ < listing_->Size() && turn < kTurnBytes; ++next_) {
            std::string_view name = listing_->Name(next_);
            const base::fs::Info& info = listing_->Details(next_);
            node_.Name = name;
            node_.Path.assign(prefix_).append(name);
            node_.IsDir = info.IsDir();
            node_.Size = info.size;
            node_.ModTime = info.mod_time;
            node_.Ext = base::paths::Ext(name, flavor);
            append(node_);
            // Handed over in slices larger than the writer gathers, so it
            // takes each as it is: the text is copied once, from one buffer
            // that stays warm from turn to turn.
            if (out_.size() >= kSliceBytes) turn += handOver(w);
        }
        const bool done = !listing_ || next_ == listing_->Size();
        if (done) end();
        handOver(w);
        return done ? Next::kDone : Next::kMore;
    }

 private:
    static constexpr std::size_t kTurnBytes = 256 * 1024;
    static constexpr std::size_t kSliceBytes = 100 * 1024;

    std::size_t handOver(http::ResponseWriter& w) {
        (void)w.Write(out_);
        const std::size_t n = out_.size();
        out_.clear();
        return n;
    }

    void append(const sharemgr::FileNode& node) {
        if (items_++ > 0) out_ += ',';
        sharemgr::AppendJSON(out_, node);
    }

    void end() {
        out_ += "],\"share\":";
        out_ += base::json::Compact(sharemgr::ToJSON(*share_));
        if (subPath_) {
            out_ += ",\"subpath\":";
            base::json::AppendString(out_, *subPath_);
        }
        out_ += "}\n";
    }

    const std::shared_ptr<const sharemgr::SharedItem> share_;
    const std::optional<std::string> subPath_;  // left out of a shared file's listing
    std::optional<base::fs::Listing> listing_;
    std::string prefix_;
    std::size_t next_ = 0;
    sharemgr::FileNode node_;
    std::string out_;
    std::size_t items_ = 0;
};

}  // namespace

void HandleBrowse(const Context& c, http::ResponseWriter& w, http::Request& r) {
    const std::string subPath = r.Query("subpath");
    auto target = ResolveTarget(c, w, r, Want::kAny, 404, "Path not found");
    if (!target) return;
    const auto& resolved = target->resolved;
    const auto& info = target->info;
    const auto flavor = base::paths::NativeFlavor();

    if (!info.IsDir()) {
        auto body = std::make_unique<ListingBody>(resolved.item, std::nullopt);
        sharemgr::FileNode node;
        node.Name = base::paths::Base(resolved.path, flavor);
        node.Size = info.size;
        node.ModTime = info.mod_time;
        node.Ext = base::paths::Ext(node.Name, flavor);
        body->Item(node);
        w.Header().Set("Content-Type", "application/json");
        (void)body->Produce(w, {});
        return;
    }

    // Byte order of the names: upper case before lower case, folders mixed
    // with files.
    auto dir = base::fs::Dir::Open(resolved.path);
    auto listing = dir ? dir->List() : std::unexpected(dir.error());
    if (!listing) {
        http::Error(w, 500, "Failed to read directory");
        return;
    }
    auto body = std::make_unique<ListingBody>(resolved.item, EchoSubPath(subPath, flavor));
    body->Entries(std::move(*listing), EntryPathPrefix(subPath, flavor));
    w.Header().Set("Content-Type", "application/json");
    // A folder of a few hundred entries goes out at once, with its length.
    if (body->Produce(w, {}) == http::BodyProducer::Next::kMore) r.producer = std::move(body);
}

}  // namespace server
