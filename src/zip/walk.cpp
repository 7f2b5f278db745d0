#include "zip/walk.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/fs.h"
#include "base/paths.h"
#include "base/text.h"
#include "zip/crc32.h"

namespace zip {
namespace {

using base::fs::Dir;
using base::fs::File;

// One read from a file, and the size of the pieces handed between threads.
constexpr std::size_t kChunk = 128 * 1024;
// How far a file compressed ahead may run before it waits for the archive to
// take its bytes.
constexpr std::size_t kMaxQueued = 2 << 20;
// Files being compressed at once: the one being sent and two ahead of it.
constexpr std::size_t kFilesInFlight = 3;
// Entries waiting behind a file under way (folders among them).
constexpr std::size_t kMaxPending = 64;
// Files smaller than this are compressed on the walking thread: handing them
// to another thread costs more than it saves. Behind a file under way they
// wait compressed, so kMaxPending of them bound the memory.
constexpr std::uint64_t kInlineBelow = 64 * 1024;
// Folder descriptors kept open for the deepest levels of the walk; a folder
// further up is reopened through ".." when the walk returns to it, or by name
// from the root when a link led below it.
constexpr std::size_t kOpenLevels = 8;

EntryInfo entryInfo(std::string name, const base::fs::Info& info) {
    EntryInfo e;
    e.name = std::move(name);
    e.modified = info.mod_time.seconds.time_since_epoch().count();
    e.mode = info.mode;
    e.sizeHint = static_cast<std::uint64_t>(info.size);
    return e;
}

// What the compression of one file hands to the archive.
class Output {
 public:
    virtual ~Output() = default;
    // Called once, before any data: stored with this CRC and size, or
    // deflated.
    virtual bool Decide(bool stored, std::uint32_t crc, std::uint64_t size) = 0;
    // Stored bytes, or raw Deflate output. False: stop, nobody listens.
    virtual bool Data(std::string_view bytes) = 0;
    // A stored file's data: all of `file`, sent without being copied where
    // the archive's sink can. False when not taken: the bytes then come
    // through Data.
    virtual bool Whole(const File& file) = 0;
    // The end; for deflated data with the CRC and size of what was read.
    virtual void End(std::uint32_t crc, std::uint64_t size) = 0;
};

// Reads a file (or nothing, when it could not be opened) and compresses it
// into an Output. An already compressed file is stored when a first pass over
// it gives its CRC; a file that changes between the passes is cut or padded
// to the size the header announced. One Compressor serves many files: its
// buffers and Deflate state are made once.
class Compressor {
 public:
    Compressor() {
        // Raw Deflate (negative window bits), level 5: ZIP carries its own framing.
        ready_ = deflateInit2(&zs_, 5, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Compressor() {
        if (ready_) deflateEnd(&zs_);
    }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    void Run(const File* file, std::string_view name, Output& out) {
        file_ = file;
        if (file && file->Size() > 0) {
            std::string_view head = readAt(0);
            if (AlreadyCompressed(name, head) && store(head, file->Size(), out)) return;
        }
        if (!out.Decide(false, 0, 0)) return;
        if (!ready_ || deflateReset(&zs_) != Z_OK) {
            out.End(0, 0);
            return;
        }
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        bool listening = true;
        for (bool finish = false; !finish && listening;) {
            std::string_view piece = readAt(size);
            finish = piece.empty();
            crc = Crc32(crc, piece);
            size += piece.size();
            zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
            zs_.avail_in = static_cast<uInt>(piece.size());
            int rc;
            do {
                zs_.next_out = reinterpret_cast<Bytef*>(out_.get());
                zs_.avail_out = static_cast<uInt>(kChunk);
                rc = ::deflate(&zs_, finish ? Z_FINISH : Z_NO_FLUSH);
                std::size_t produced = kChunk - zs_.avail_out;
                if (produced > 0 && !out.Data({out_.get(), produced})) listening = false;
            } while (listening && (zs_.avail_out == 0 || (finish && rc != Z_STREAM_END)) &&
                     rc != Z_STREAM_ERROR);
        }
        if (listening) out.End(crc, size);
    }

 private:
    std::string_view readAt(std::uint64_t offset) {
        if (!file_) return {};
        auto n = file_->ReadAt(in_.get(), kChunk, offset);
        return n ? std::string_view(in_.get(), *n) : std::string_view();
    }

    // Stores the file when a first pass reads all of it; false when it
    // changed size meanwhile (it is then deflated like any file).
    bool store(std::string_view head, std::uint64_t expected, Output& out) {
        std::uint32_t crc = Crc32(0, head);
        std::uint64_t size = head.size();
        for (std::string_view piece = head; !piece.empty() && size < expected;) {
            piece = readAt(size);
            crc = Crc32(crc, piece);
            size += piece.size();
        }
        if (size != expected) return false;
        if (!out.Decide(true, crc, size)) return true;
        if (out.Whole(*file_)) {
            out.End(crc, size);
            return true;
        }
        for (std::uint64_t at = 0; at < size;) {
            std::string_view piece = readAt(at);
            if (piece.empty()) break;
            if (!out.Data(piece)) return true;
            at += piece.size();
        }
        out.End(crc, size);
        return true;
    }

    const File* file_ = nullptr;
    std::unique_ptr<char[]> in_{new char[kChunk]};
    std::unique_ptr<char[]> out_{new char[kChunk]};
    z_stream zs_{};
    bool ready_ = false;
};

// Writes straight into the archive, on the walking thread.
class DirectOutput : public Output {
 public:
    DirectOutput(Writer& w, const EntryInfo& info) : w_(w), info_(info) {}
    bool Decide(bool stored, std::uint32_t crc, std::uint64_t size) override {
        stored_ = stored;
        auto st = stored ? w_.BeginStoredFile(info_, crc, size) : w_.BeginFile(info_);
        return ok(st);
    }
    bool Data(std::string_view bytes) override {
        return ok(stored_ ? w_.Write(bytes) : w_.WriteDeflated(bytes));
    }
    bool Whole(const File& file) override {
        (void)ok(w_.WriteFile(file));
        return true;
    }
    void End(std::uint32_t crc, std::uint64_t size) override {
        (void)ok(stored_ ? w_.EndFile() : w_.EndDeflated(crc, size));
    }
    base::Status result;

 private:
    bool ok(base::Status st) {
        if (!st && w_.Failed()) result = st;
        return static_cast<bool>(st);
    }
    Writer& w_;
    const EntryInfo& info_;
    bool stored_ = false;
};

// A count that every job raises when it has news (a decision, bytes, its
// end), so that the walk can sleep until one of them moves.
class Progress {
 public:
    std::uint64_t Seen() {
        std::lock_guard lock(mu_);
        return count_;
    }
    void Raise() {
        std::lock_guard lock(mu_);
        ++count_;
        cv_.notify_all();
    }
    // Returns once the count has passed `seen`.
    void WaitPast(std::uint64_t seen) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return count_ != seen; });
    }

 private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::uint64_t count_ = 0;
};

// The compression of one file on another thread, and the bounded queue of
// its output. The job owns a reference, so the walk may give up on it.
class Job : public Output {
 public:
    Job(std::optional<File> file, EntryInfo info, std::shared_ptr<Progress> progress)
        : file_(std::move(file)), info_(std::move(info)), progress_(std::move(progress)) {}

    // Whether the file is still being read and compressed.
    bool Running() {
        std::lock_guard lock(mu_);
        return !finished_;
    }

    // Whoever claims the job first does it: a worker of the runner, or the
    // walk itself when it needs the file and no worker has started it (the
    // runner's workers may all be busy). True for the one claim that wins.
    bool Claim() { return !claimed_.exchange(true); }

    // Does a job the walk has claimed, straight into the archive. Only the
    // file at the front of the archive may be done so.
    base::Status RunHere(Compressor& compressor, Writer& w) {
        DirectOutput out(w, info_);
        compressor.Run(file_ ? &*file_ : nullptr, info_.name, out);
        Finish();
        return out.result;
    }

    // Marks the job done: after it ran, or when a claimed job will not run.
    void Finish() {
        std::lock_guard lock(mu_);
        file_.reset();  // the descriptor goes back as soon as the reading ends
        finished_ = true;
        cv_.notify_all();
    }

    void Run(Compressor& compressor) {
        compressor.Run(file_ ? &*file_ : nullptr, info_.name, *this);
        Finish();
        progress_->Raise();
    }

    bool Decide(bool stored, std::uint32_t crc, std::uint64_t size) override {
        {
            std::lock_guard lock(mu_);
            decision_ = {stored, crc, size};
        }
        progress_->Raise();
        return !Cancelled();
    }
    bool Data(std::string_view bytes) override {
        {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [&] { return cancelled_ || queued_ < kMaxQueued; });
            if (cancelled_) return false;
            queue_.emplace_back(bytes);
            queued_ += bytes.size();
        }
        progress_->Raise();
        return true;
    }
    bool Whole(const File& file) override {
        auto copy = file.Duplicate();  // this one may close before the archive takes it
        if (!copy) return false;
        {
            std::lock_guard lock(mu_);
            whole_ = std::move(*copy);
        }
        progress_->Raise();
        return true;
    }
    void End(std::uint32_t crc, std::uint64_t size) override {
        {
            std::lock_guard lock(mu_);
            end_ = {crc, size};
        }
        progress_->Raise();
    }

    enum class Moved { kNothing, kSome, kAll };

    // Moves what the compression has produced so far into the archive,
    // without waiting for more. kAll once the entry is complete (or the file
    // gave nothing to archive). Fails only when the writer does.
    base::Result<Moved> Pump(Writer& w) {
        std::unique_lock lock(mu_);
        if (!decision_) return finished_ ? Moved::kAll : Moved::kNothing;
        Moved moved = Moved::kNothing;
        if (!begun_) {
            begun_ = true;
            stored_ = decision_->stored;
            const auto [stored, crc, size] = *decision_;
            lock.unlock();
            st_ = stored ? w.BeginStoredFile(info_, crc, size) : w.BeginFile(info_);
            lock.lock();
            moved = Moved::kSome;
        }
        if (whole_) {
            std::optional<File> whole = std::move(whole_);
            whole_.reset();
            lock.unlock();
            if (!pass(w, [&] { return w.WriteFile(*whole); })) return std::unexpected(st_.error());
            moved = Moved::kSome;
            lock.lock();
        }
        while (!queue_.empty()) {
            std::string piece = std::move(queue_.front());
            queue_.pop_front();
            queued_ -= piece.size();
            cv_.notify_all();
            lock.unlock();
            if (!pass(w, [&] { return stored_ ? w.Write(piece) : w.WriteDeflated(piece); })) {
                return std::unexpected(st_.error());
            }
            moved = Moved::kSome;
            lock.lock();
        }
        if (!end_ && !finished_) return moved;
        auto end = end_;
        lock.unlock();
        if (!pass(w, [&] {
                return stored_ ? w.EndFile()
                               : w.EndDeflated(end ? end->first : 0, end ? end->second : 0);
            })) {
            return std::unexpected(st_.error());
        }
        return Moved::kAll;
    }

    void Cancel() {
        std::lock_guard lock(mu_);
        cancelled_ = true;
        cv_.notify_all();
    }
    void WaitFinished() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return finished_; });
    }

 private:
    struct Decision {
        bool stored;
        std::uint32_t crc;
        std::uint64_t size;
    };
    bool Cancelled() {
        std::lock_guard lock(mu_);
        return cancelled_;
    }

    // Takes one step of the entry into the archive unless an earlier one
    // failed; false once the client has gone, and then the file is no longer
    // read.
    template <class Step>
    bool pass(Writer& w, Step step) {
        if (st_) st_ = step();
        if (st_ || !w.Failed()) return true;
        Cancel();
        return false;
    }

    std::optional<File> file_;
    const EntryInfo info_;
    const std::shared_ptr<Progress> progress_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<Decision> decision_;
    std::optional<std::pair<std::uint32_t, std::uint64_t>> end_;
    std::deque<std::string> queue_;
    std::size_t queued_ = 0;
    std::optional<File> whole_;  // a stored file's data, to send as it is
    bool cancelled_ = false;
    bool finished_ = false;
    std::atomic<bool> claimed_ = false;
    // Used by the walking thread alone.
    bool begun_ = false;
    bool stored_ = false;
    base::Status st_;
};

// Entries on their way into the archive, in order: folders at once, files
// once their compression (run ahead by the runner) produces bytes. The walk
// goes on finding and starting files while the first one is still being
// compressed; it waits only when enough files are under way.
class Pipeline {
 public:
    Pipeline(Writer& w, Runner runner) : w_(w), runner_(std::move(runner)) {}
    ~Pipeline() {
        for (auto& item : pending_) {
            if (!item.job) continue;
            if (item.job->Claim()) {
                item.job->Finish();  // never started: it never will
            } else {
                item.job->Cancel();
                item.job->WaitFinished();
            }
        }
    }

    base::Status Folder(EntryInfo info) {
        if (pending_.empty()) return ok(w_.AddFolder(info));
        pending_.push_back({std::move(info), nullptr});
        return sendWhile([&] { return pending_.size() > kMaxPending; });
    }

    base::Status File(std::optional<base::fs::File> file, EntryInfo info) {
        const bool small = !file || file->Size() < kInlineBelow;
        if (!runner_ || (small && pending_.empty())) {
            DirectOutput out(w_, info);
            compressor_.Run(file ? &*file : nullptr, info.name, out);
            return out.result;
        }
        auto job = std::make_shared<Job>(std::move(file), info, progress_);
        if (small) {
            job->Claim();
            job->Run(compressor_);  // its few bytes wait in the job's queue
        } else {
            runner_([job] {
                if (!job->Claim()) return;
                Compressor own;
                job->Run(own);
            });
        }
        pending_.push_back({std::move(info), std::move(job)});
        return sendWhile([&] { return jobs() >= kFilesInFlight || pending_.size() > kMaxPending; });
    }

    base::Status Flush() {
        return sendWhile([&] { return !pending_.empty(); });
    }

 private:
    struct Item {
        EntryInfo info;
        std::shared_ptr<Job> job;  // null for a folder
    };

    // Sends what is ready while `full()` holds, sleeping until a job moves
    // whenever nothing is.
    template <class Full>
    base::Status sendWhile(Full full) {
        while (full()) {
            const std::uint64_t seen = progress_->Seen();
            auto moved = sendReady();
            if (!moved) return std::unexpected(moved.error());
            if (*moved) continue;
            // Nothing is ready: the first file is either under way elsewhere
            // or not started yet, and then the walk does it itself.
            Item& front = pending_.front();
            if (front.job && front.job->Claim()) {
                auto st = front.job->RunHere(compressor_, w_);
                pending_.pop_front();
                if (!st) return st;
            } else {
                progress_->WaitPast(seen);
            }
        }
        return {};
    }

    // Sends the finished entries at the front and what the first unfinished
    // file has produced; true when anything moved.
    base::Result<bool> sendReady() {
        bool moved = false;
        while (!pending_.empty()) {
            Item& item = pending_.front();
            if (item.job) {
                auto pumped = item.job->Pump(w_);
                if (!pumped) return std::unexpected(pumped.error());
                if (*pumped != Job::Moved::kNothing) moved = true;
                if (*pumped != Job::Moved::kAll) break;
                item.job->WaitFinished();
            } else {
                if (auto st = ok(w_.AddFolder(item.info)); !st) return std::unexpected(st.error());
                moved = true;
            }
            pending_.pop_front();
        }
        return moved;
    }

    // Files still being compressed.
    std::size_t jobs() const {
        return static_cast<std::size_t>(std::ranges::count_if(
            pending_, [](const Item& i) { return i.job != nullptr && i.job->Running(); }));
    }

    base::Status ok(base::Status st) { return !st && w_.Failed() ? st : base::Status{}; }

    Writer& w_;
    Runner runner_;
    Compressor compressor_;  // for files compressed on the walking thread
    std::shared_ptr<Progress> progress_ = std::make_shared<Progress>();
    std::deque<Item> pending_;
};

// One folder of the walk: its remaining entries, and its descriptor while it
// is among the deepest levels.
struct Level {
    std::optional<Dir> dir;
    std::string name;           // in its parent folder
    std::size_t prefixLen = 0;  // of the walk's prefix while in this folder
    base::fs::FileId id;
    std::vector<base::fs::Entry> entries;  // sorted by name
    std::size_t next = 0;
};

// Reopens the folder of `levels[k]` from the nearest open folder above it (or
// from `root`), checking that the name still leads to the same folder.
bool reopen(std::vector<Level>& levels, std::size_t k, std::string_view root) {
    std::size_t j = k;
    while (j > 0 && !levels[j].dir) --j;
    std::optional<Dir> cur;
    if (j == 0 && !levels[0].dir) {
        auto d = Dir::Open(root);
        if (!d) return false;
        cur = std::move(*d);
    }
    const Dir* at = cur ? &*cur : &*levels[j].dir;
    for (std::size_t i = j + 1; i <= k; ++i) {
        auto d = at->OpenDir(levels[i].name);
        if (!d) return false;
        cur = std::move(*d);
        at = &*cur;
    }
    if (!cur) return true;
    if (!(cur->Details().id == levels[k].id)) return false;
    levels[k].dir = std::move(cur);
    return true;
}

}  // namespace

bool AlreadyCompressed(std::string_view name, std::string_view head) {
    const std::string ext =
        base::ToLowerSimple(base::paths::Ext(name, base::paths::Flavor::kPosix));
    auto starts = [&](std::string_view magic, std::size_t at = 0) {
        return head.size() >= at + magic.size() && head.substr(at, magic.size()) == magic;
    };
    // The extension proposes, the first bytes confirm: a text file named
    // .jpg still shrinks.
    using namespace std::string_view_literals;
    if (ext == ".jpg" || ext == ".jpeg" || ext == ".jfif") return starts("\xFF\xD8\xFF"sv);
    if (ext == ".png") return starts("\x89PNG"sv);
    if (ext == ".gif") return starts("GIF8"sv);
    if (ext == ".webp") return starts("RIFF"sv) && starts("WEBP"sv, 8);
    if (ext == ".heic" || ext == ".heif" || ext == ".avif" || ext == ".mp4" || ext == ".m4v" ||
        ext == ".m4a" || ext == ".mov" || ext == ".3gp") {
        return starts("ftyp"sv, 4);
    }
    if (ext == ".mkv" || ext == ".webm") return starts("\x1A\x45\xDF\xA3"sv);
    if (ext == ".mp3") return starts("ID3"sv) || (head.size() > 1 && (head[0] & 0xFF) == 0xFF);
    if (ext == ".aac") return head.size() > 1 && (head[0] & 0xFF) == 0xFF;
    if (ext == ".ogg" || ext == ".opus") return starts("OggS"sv);
    if (ext == ".flac") return starts("fLaC"sv);
    if (ext == ".zip" || ext == ".docx" || ext == ".xlsx" || ext == ".pptx" || ext == ".odt" ||
        ext == ".jar" || ext == ".apk" || ext == ".epub") {
        return starts("PK"sv);
    }
    if (ext == ".7z") return starts("7z\xBC\xAF\x27\x1C"sv);
    if (ext == ".gz" || ext == ".tgz") return starts("\x1F\x8B"sv);
    if (ext == ".xz" || ext == ".txz")
        return starts(
            "\xFD"
            "7zXZ"sv);
    if (ext == ".bz2") return starts("BZh"sv);
    if (ext == ".zst") return starts("\x28\xB5\x2F\xFD"sv);
    if (ext == ".rar") return starts("Rar!"sv);
    return false;
}

base::Status AddTree(Writer& writer, std::string_view root, const TreeOptions& options) {
    Pipeline out(writer, options.runner);
    std::vector<Level> levels;
    {
        auto dir = Dir::Open(root);
        if (!dir) return {};
        auto entries = dir->Read();
        if (!entries) return {};
        Level top;
        top.id = dir->Details().id;
        top.dir = std::move(*dir);
        top.entries = std::move(*entries);
        if (!options.only.empty()) {
            std::erase_if(top.entries, [&](const base::fs::Entry& e) {
                return std::ranges::find(options.only, e.name) == options.only.end();
            });
        }
        levels.push_back(std::move(top));
    }
    // The entry-name prefix of the deepest folder ("a/b/"); one string for
    // the whole walk, so that memory grows with the depth alone.
    std::string prefix;
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.entries.size()) {
            std::optional<Dir> done = std::move(level.dir);
            levels.pop_back();
            // Back up one level: ".." of the folder just finished is its
            // parent unless a link led into it, which the identity shows.
            if (done && !levels.empty() && !levels.back().dir) {
                auto up = done->OpenDir("..");
                if (up && up->Details().id == levels.back().id) levels.back().dir = std::move(*up);
            }
            continue;
        }
        prefix.resize(level.prefixLen);
        if (!level.dir && !reopen(levels, levels.size() - 1, root)) {
            levels.pop_back();  // gone or replaced meanwhile: the rest of it is left out
            continue;
        }
        base::fs::Entry entry = std::move(level.entries[level.next++]);
        std::string name = prefix + entry.name;
        if (entry.info.IsFile()) {
            auto file = level.dir->OpenFile(entry.name);
            EntryInfo info = entryInfo(name, file ? file->Details() : entry.info);
            std::optional<File> opened;
            if (file) opened = std::move(*file);
            if (auto st = out.File(std::move(opened), std::move(info)); !st) return st;
            continue;
        }
        if (!entry.info.IsDir()) continue;
        auto child = level.dir->OpenDir(entry.name);
        if (!child) continue;
        const base::fs::FileId id = child->Details().id;
        EntryInfo folder = entryInfo(name + "/", child->Details());
        // A folder link back to a folder above is archived as an empty
        // folder, as the listing shows it, instead of being walked for ever.
        if (std::ranges::any_of(levels, [&](const Level& l) { return l.id == id; })) {
            if (auto st = out.Folder(std::move(folder)); !st) return st;
            continue;
        }
        auto entries = child->Read();
        if (!entries) continue;
        if (auto st = out.Folder(std::move(folder)); !st) return st;
        Level next;
        next.dir = std::move(*child);
        next.name = entry.name;
        prefix = name + "/";
        next.prefixLen = prefix.size();
        next.id = id;
        next.entries = std::move(*entries);
        levels.push_back(std::move(next));
        if (levels.size() > kOpenLevels) levels[levels.size() - 1 - kOpenLevels].dir.reset();
    }
    return out.Flush();
}

base::Status AddFile(Writer& writer, std::string_view path, std::string_view name) {
    auto info = base::fs::Stat(path);
    if (!info) return base::Fail("cannot read file information", info.error());
    std::optional<File> opened;
    if (auto file = File::Open(path)) opened = std::move(*file);
    Pipeline out(writer, nullptr);
    return out.File(std::move(opened), entryInfo(std::string(name), *info));
}

std::string ArchiveName(std::string_view subpath, std::string_view shareName,
                        std::string_view realPath) {
    if (subpath.empty() || subpath == "/") return std::string(shareName) + ".zip";
    return base::paths::Base(realPath, base::paths::NativeFlavor()) + ".zip";
}

}  // namespace zip
