// Searching a folder of a share and everything below it for names.

#include <chrono>

#include "base/json.h"
#include "base/text.h"
#include "base/tree_walk.h"
#include "server/handlers.h"
#include "server/listing.h"

namespace server {
namespace {

using Clock = std::chrono::steady_clock;

// A search ends with this many results, or after this long, so that one
// request can neither fill the page nor hold its share of the worker pool
// for long on a huge tree.
constexpr std::size_t kMaxResults = 1000;
constexpr Clock::duration kMaxTime = std::chrono::seconds(5);
// Each turn on the pool looks at this many entries at most, so that a tree
// with few matches still goes out in short turns.
constexpr std::size_t kTurnEntries = 2000;

// The reply body: one JSON line per match, as found, then a last line that
// tells how many there were and whether the search was cut short. The walk
// takes turns on the worker pool; each turn's lines are sent by the event
// loop before the next turn begins.
class SearchBody : public http::BodyProducer {
 public:
    SearchBody(const std::string& root, std::string query, std::string pathPrefix)
        : walk_(root),
          query_(std::move(query)),
          prefix_(std::move(pathPrefix)),
          deadline_(Clock::now() + kMaxTime) {}

    Next Produce(http::ResponseWriter& w, const std::function<void()>&) override {
        std::string out;
        const char* cut = nullptr;
        for (std::size_t seen = 0; seen < kTurnEntries; ++seen) {
            if (found_ == kMaxResults) {
                cut = "count";
                break;
            }
            if (!walk_.Next()) break;
            if (base::ToLowerSimple(walk_.Name()).find(query_) != std::string::npos) {
                append(out);
            }
        }
        if (!cut && !walk_.Done() && Clock::now() >= deadline_) cut = "time";
        const bool done = cut || walk_.Done();
        if (done) {
            out += "{\"done\":true,\"count\":" + std::to_string(found_);
            if (cut) out += std::string(",\"cut\":\"") + cut + "\"";
            out += "}\n";
        }
        (void)w.Write(out);
        return done ? Next::kDone : Next::kMore;
    }

 private:
    // The match as a listing names its entries, with its path below the
    // folder searched besides.
    void append(std::string& out) {
        const base::fs::Info& info = walk_.Details();
        node_.Name = walk_.Name();
        node_.Path.assign(prefix_).append(walk_.Path());
        node_.IsDir = info.IsDir();
        node_.Size = info.IsDir() ? 0 : info.size;
        node_.ModTime = info.mod_time;
        node_.Ext = info.IsDir() ? "" : base::paths::Ext(node_.Name, base::paths::NativeFlavor());
        sharemgr::AppendJSON(out, node_);
        out.pop_back();
        out += ",\"rel_path\":";
        base::json::AppendString(out, walk_.Path());
        out += "}\n";
        ++found_;
    }

    base::fs::TreeWalk walk_;
    const std::string query_;   // lower-cased
    const std::string prefix_;  // of every match's path in the share
    const Clock::time_point deadline_;
    std::size_t found_ = 0;
    sharemgr::FileNode node_;
};

}  // namespace

void HandleSearch(const Context& c, http::ResponseWriter& w, http::Request& r) {
    const std::string query = base::ToLowerSimple(base::TrimSpace(r.Query("q")));
    if (query.empty()) {
        http::Error(w, 400, "Missing search text");
        return;
    }
    auto target = ResolveTarget(c, w, r, Want::kFolder, 404, "Path not found");
    if (!target) return;
    w.Header().Set("Content-Type", "application/x-ndjson");
    w.Header().Set("Cache-Control", "no-store");
    w.WriteHeader(200);
    if (r.method == "HEAD") return;
    const auto flavor = base::paths::NativeFlavor();
    auto body = std::make_unique<SearchBody>(target->resolved.path, query,
                                             EntryPathPrefix(r.Query("subpath"), flavor));
    if (body->Produce(w, {}) == http::BodyProducer::Next::kMore) r.producer = std::move(body);
}

}  // namespace server
