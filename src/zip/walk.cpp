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

#include "base/filetypes.h"
#include "base/fs.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/tree_walk.h"
#include "zip/crc32.h"

namespace zip {
namespace {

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
// into an Output, one chunk at a time. An already compressed file is stored
// when a first pass over it gives its CRC; a file that changes between the
// passes is cut or padded to the size the header announced. One Compressor
// serves many files in turn: its buffers and Deflate state are made once.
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

    // Starts on `file` named `name`; `file` stays open until the end.
    void Begin(const File* file, std::string_view name) {
        file_ = file;
        name_ = name;
        state_ = State::kHead;
    }

    // Reads at most one chunk and hands what it makes to `out`; false once
    // the file is done (End was called) or `out` stopped listening.
    bool Step(Output& out) {
        switch (state_) {
            case State::kHead:
                if (file_ && file_->Size() > 0) {
                    std::string_view head = readAt(0);
                    if (AlreadyCompressed(name_, head)) {
                        crc_ = Crc32(0, head);
                        size_ = head.size();
                        lastEmpty_ = head.empty();
                        state_ = State::kSum;
                        return true;
                    }
                }
                return startDeflate(out);
            case State::kSum:
                return sum(out);
            case State::kStore:
                return store(out);
            case State::kDeflate:
                return deflateChunk(out);
            case State::kDone:
                break;
        }
        return false;
    }

 private:
    enum class State { kHead, kSum, kStore, kDeflate, kDone };

    std::string_view readAt(std::uint64_t offset) {
        if (!file_) return {};
        auto n = file_->ReadAt(in_.get(), kChunk, offset);
        return n ? std::string_view(in_.get(), *n) : std::string_view();
    }

    bool done() {
        state_ = State::kDone;
        return false;
    }

    // The first pass of a file to store: its CRC. A file whose size changed
    // meanwhile is deflated like any file.
    bool sum(Output& out) {
        const std::uint64_t expected = file_->Size();
        if (size_ < expected && !lastEmpty_) {
            std::string_view piece = readAt(size_);
            crc_ = Crc32(crc_, piece);
            size_ += piece.size();
            lastEmpty_ = piece.empty();
            return true;
        }
        if (size_ != expected) return startDeflate(out);
        if (!out.Decide(true, crc_, size_)) return done();
        if (out.Whole(*file_)) {
            out.End(crc_, size_);
            return done();
        }
        at_ = 0;
        state_ = State::kStore;
        return true;
    }

    bool store(Output& out) {
        std::string_view piece = at_ < size_ ? readAt(at_) : std::string_view();
        if (piece.empty()) {
            out.End(crc_, size_);
            return done();
        }
        if (!out.Data(piece)) return done();
        at_ += piece.size();
        return true;
    }

    bool startDeflate(Output& out) {
        if (!out.Decide(false, 0, 0)) return done();
        if (!ready_ || deflateReset(&zs_) != Z_OK) {
            out.End(0, 0);
            return done();
        }
        crc_ = 0;
        size_ = 0;
        state_ = State::kDeflate;
        return true;
    }

    bool deflateChunk(Output& out) {
        std::string_view piece = readAt(size_);
        const bool finish = piece.empty();
        crc_ = Crc32(crc_, piece);
        size_ += piece.size();
        zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        zs_.avail_in = static_cast<uInt>(piece.size());
        int rc;
        do {
            zs_.next_out = reinterpret_cast<Bytef*>(out_.get());
            zs_.avail_out = static_cast<uInt>(kChunk);
            rc = ::deflate(&zs_, finish ? Z_FINISH : Z_NO_FLUSH);
            std::size_t produced = kChunk - zs_.avail_out;
            if (produced > 0 && !out.Data({out_.get(), produced})) return done();
        } while ((zs_.avail_out == 0 || (finish && rc != Z_STREAM_END)) && rc != Z_STREAM_ERROR);
        if (!finish) return true;
        out.End(crc_, size_);
        return done();
    }

    const File* file_ = nullptr;
    std::string name_;
    State state_ = State::kDone;
    std::uint32_t crc_ = 0;
    std::uint64_t size_ = 0;  // read so far
    std::uint64_t at_ = 0;    // of a stored file's data, handed on so far
    bool lastEmpty_ = false;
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
// end), and the wake of a walk that waits for it to pass a value it saw.
class Progress {
 public:
    std::uint64_t Seen() {
        std::lock_guard lock(mu_);
        return count_;
    }
    void Raise() {
        std::function<void()> wake;
        {
            std::lock_guard lock(mu_);
            ++count_;
            wake = std::exchange(wake_, {});
        }
        if (wake) wake();
    }
    // Has `wake` called once the count has passed `seen`; false, without
    // keeping `wake`, when it already has.
    bool WakeAfter(std::uint64_t seen, const std::function<void()>& wake) {
        std::lock_guard lock(mu_);
        if (count_ != seen) return false;
        wake_ = wake;
        return true;
    }
    void Forget() {
        std::lock_guard lock(mu_);
        wake_ = {};
    }

 private:
    std::mutex mu_;
    std::uint64_t count_ = 0;
    std::function<void()> wake_;
};

// The compression of one file, run in turns on other threads or by the walk,
// and the bounded queue of its output. A turn ends when the queue is full;
// the job then waits, holding no thread, until the archive takes its bytes.
// The job owns a reference to itself while it runs, so the walk may give up
// on it.
class Job : public Output {
 public:
    Job(std::optional<File> file, EntryInfo info, std::shared_ptr<Progress> progress)
        : file_(std::move(file)), info_(std::move(info)), progress_(std::move(progress)) {}

    // Whether the file is still being read and compressed.
    bool Running() {
        std::lock_guard lock(mu_);
        return !finished_;
    }

    // Works the compression with `compressor` (the job's own when null, kept
    // from turn to turn) until its queue is full, the file is done, the job
    // is cancelled or `steps` chunks are read. Does nothing while another
    // thread works it; false then.
    bool Work(Compressor* compressor = nullptr, std::size_t steps = SIZE_MAX) {
        {
            // The turn asked for has come, or one in its place.
            std::lock_guard lock(mu_);
            posted_ = false;
        }
        if (working_.exchange(true)) return false;
        bool more = true;
        {
            std::lock_guard lock(mu_);
            more = !finished_;
        }
        if (more) {
            if (!compressor) {
                if (!own_) own_ = std::make_unique<Compressor>();
                compressor = own_.get();
            }
            if (!begun_) {
                compressor->Begin(file_ ? &*file_ : nullptr, info_.name);
                begun_ = true;
            }
            for (; more && steps > 0 && room(); --steps) {
                more = compressor->Step(*this);
                if (more && takeNews()) progress_->Raise();
            }
            if (!more || cancelled()) finish();
        }
        working_ = false;
        progress_->Raise();
        return true;
    }

    // Whether the job waits for a turn on another thread: its queue has
    // room again and nobody works it. True once per wait.
    bool WantsTurn() {
        std::lock_guard lock(mu_);
        if (finished_ || cancelled_ || posted_ || working_ || queued_ >= kMaxQueued / 2) {
            return false;
        }
        posted_ = true;
        return true;
    }

    bool Decide(bool stored, std::uint32_t crc, std::uint64_t size) override {
        std::lock_guard lock(mu_);
        decision_ = {stored, crc, size};
        news_ = true;
        return !cancelled_;
    }
    bool Data(std::string_view bytes) override {
        std::lock_guard lock(mu_);
        if (cancelled_) return false;
        queue_.emplace_back(bytes);
        queued_ += bytes.size();
        news_ = true;
        return true;
    }
    bool Whole(const File& file) override {
        auto copy = file.Duplicate();  // this one may close before the archive takes it
        if (!copy) return false;
        std::lock_guard lock(mu_);
        whole_ = std::move(*copy);
        return true;
    }
    void End(std::uint32_t crc, std::uint64_t size) override {
        std::lock_guard lock(mu_);
        end_ = {crc, size};
    }

    enum class Moved { kNothing, kSome, kAll };

    // Moves what the compression has produced so far into the archive,
    // until `enough()` holds, without waiting for more. kAll once the entry
    // is complete (or the file gave nothing to archive). Fails only when the
    // writer does.
    base::Result<Moved> Pump(Writer& w, const std::function<bool()>& enough) {
        std::unique_lock lock(mu_);
        if (!decision_) return finished_ ? Moved::kAll : Moved::kNothing;
        Moved moved = Moved::kNothing;
        if (!inArchive_) {
            inArchive_ = true;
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
            if (moved != Moved::kNothing && enough()) return moved;
            std::string piece = std::move(queue_.front());
            queue_.pop_front();
            queued_ -= piece.size();
            lock.unlock();
            if (!pass(w, [&] { return stored_ ? w.Write(piece) : w.WriteDeflated(piece); })) {
                return std::unexpected(st_.error());
            }
            moved = Moved::kSome;
            lock.lock();
        }
        if (!finished_) return moved;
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

    // Stops the compression at its next chunk.
    void Cancel() {
        std::lock_guard lock(mu_);
        cancelled_ = true;
    }

 private:
    struct Decision {
        bool stored;
        std::uint32_t crc;
        std::uint64_t size;
    };

    bool room() {
        std::lock_guard lock(mu_);
        return !cancelled_ && queued_ < kMaxQueued;
    }
    bool cancelled() {
        std::lock_guard lock(mu_);
        return cancelled_;
    }
    // Whether the archive has something new to take since the last call (a
    // first pass over a file to store has nothing to tell until its end).
    bool takeNews() {
        std::lock_guard lock(mu_);
        return std::exchange(news_, false);
    }
    void finish() {
        std::lock_guard lock(mu_);
        file_.reset();  // the descriptor goes back as soon as the reading ends
        own_.reset();
        finished_ = true;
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
    std::optional<Decision> decision_;
    std::optional<std::pair<std::uint32_t, std::uint64_t>> end_;
    std::deque<std::string> queue_;
    std::size_t queued_ = 0;
    std::optional<File> whole_;  // a stored file's data, to send as it is
    bool cancelled_ = false;
    bool finished_ = false;
    bool posted_ = false;  // a turn on another thread was asked for
    bool news_ = false;    // for the archive since the last raise
    // Used by whoever works the job, one at a time.
    std::atomic<bool> working_ = false;
    std::unique_ptr<Compressor> own_;
    bool begun_ = false;
    // Used by the walk alone.
    bool inArchive_ = false;
    bool stored_ = false;
    base::Status st_;
};

// Entries on their way into the archive, in order: folders at once, files
// once their compression (run ahead by the runner) produces bytes. The walk
// goes on finding and starting files while the first one is still being
// compressed, until enough files are under way.
class Pipeline {
 public:
    Pipeline(Writer& w, Runner runner) : w_(w), runner_(std::move(runner)) {}
    ~Pipeline() {
        progress_->Forget();
        for (auto& item : pending_) {
            if (item.job) item.job->Cancel();
        }
    }

    base::Status Folder(EntryInfo info) {
        if (pending_.empty()) return ok(w_.AddFolder(info));
        pending_.push_back({std::move(info), nullptr});
        return {};
    }

    base::Status File(std::optional<base::fs::File> file, EntryInfo info) {
        const bool small = !file || file->Size() < kInlineBelow;
        if (small && pending_.empty()) {
            DirectOutput out(w_, info);
            compressor_.Begin(file ? &*file : nullptr, info.name);
            while (compressor_.Step(out)) {
            }
            return out.result;
        }
        auto job = std::make_shared<Job>(std::move(file), info, progress_);
        if (small) {
            // Done in this one turn (its few bytes fit the job's queue),
            // they wait there for the files ahead of it.
            job->Work(&compressor_);
        } else {
            schedule(job);
        }
        pending_.push_back({std::move(info), std::move(job)});
        return {};
    }

    // Whether the walk should wait for the entries under way before it
    // finds more.
    bool Full() const { return jobs() >= kFilesInFlight || pending_.size() > kMaxPending; }
    bool Empty() const { return pending_.empty(); }
    std::uint64_t Seen() const { return progress_->Seen(); }

    // Sends the finished entries at the front and what the first unfinished
    // file has produced, until `enough()` holds; true when anything moved.
    base::Result<bool> SendReady(const std::function<bool()>& enough) {
        bool moved = false;
        while (!pending_.empty() && !(moved && enough())) {
            Item& item = pending_.front();
            if (item.job) {
                auto pumped = item.job->Pump(w_, enough);
                if (!pumped) return std::unexpected(pumped.error());
                if (*pumped != Job::Moved::kNothing) moved = true;
                if (*pumped != Job::Moved::kAll) {
                    schedule(item.job);
                    break;
                }
            } else {
                if (auto st = ok(w_.AddFolder(item.info)); !st) return std::unexpected(st.error());
                moved = true;
            }
            pending_.pop_front();
        }
        return moved;
    }

    // Works a chunk of the first file when nobody else works it (the
    // runner's workers may all be busy, or there is no runner). False when
    // another thread works it: its progress will then move.
    bool WorkFront() { return pending_.front().job->Work(nullptr, 1); }

    bool WakeAfter(std::uint64_t seen, const std::function<void()>& wake) {
        return progress_->WakeAfter(seen, wake);
    }

 private:
    struct Item {
        EntryInfo info;
        std::shared_ptr<Job> job;  // null for a folder
    };

    void schedule(const std::shared_ptr<Job>& job) {
        if (!runner_ || !job->WantsTurn()) return;
        // A runner may drop the job: the walk then works it when it is
        // the first file.
        runner_([job] { job->Work(); });
    }

    // Files still being compressed.
    std::size_t jobs() const {
        return static_cast<std::size_t>(std::ranges::count_if(
            pending_, [](const Item& i) { return i.job != nullptr && i.job->Running(); }));
    }

    base::Status ok(base::Status st) { return !st && w_.Failed() ? st : base::Status{}; }

    Writer& w_;
    Runner runner_;
    Compressor compressor_;  // for small files, compressed at once
    std::shared_ptr<Progress> progress_ = std::make_shared<Progress>();
    std::deque<Item> pending_;
};

}  // namespace

bool AlreadyCompressed(std::string_view name, std::string_view head) {
    const auto* row = base::filetypes::ByExtension(
        base::ToLowerSimple(base::paths::Ext(name, base::paths::Flavor::kPosix)));
    if (!row) return false;
    auto starts = [&](std::string_view magic, std::size_t at = 0) {
        return head.size() >= at + magic.size() && head.substr(at, magic.size()) == magic;
    };
    const bool frameSync = head.size() > 1 && (head[0] & 0xFF) == 0xFF;
    // The extension proposes, the first bytes confirm: a text file named
    // .jpg still shrinks.
    using namespace std::string_view_literals;
    using enum base::filetypes::Compressed;
    switch (row->compressed) {
        case kNo:
            return false;
        case kJpeg:
            return starts("\xFF\xD8\xFF"sv);
        case kPng:
            return starts("\x89PNG"sv);
        case kGif:
            return starts("GIF8"sv);
        case kWebp:
            return starts("RIFF"sv) && starts("WEBP"sv, 8);
        case kIsoMedia:
            return starts("ftyp"sv, 4);
        case kMatroska:
            return starts("\x1A\x45\xDF\xA3"sv);
        case kMpegAudio:
            return starts("ID3"sv) || frameSync;
        case kAdts:
            return frameSync;
        case kOgg:
            return starts("OggS"sv);
        case kFlac:
            return starts("fLaC"sv);
        case kZip:
            return starts("PK"sv);
        case kSevenZip:
            return starts("7z\xBC\xAF\x27\x1C"sv);
        case kGzip:
            return starts("\x1F\x8B"sv);
        case kXz:
            return starts(
                "\xFD"
                "7zXZ"sv);
        case kBzip2:
            return starts("BZh"sv);
        case kZstd:
            return starts("\x28\xB5\x2F\xFD"sv);
        case kRar:
            return starts("Rar!"sv);
    }
    return false;
}

struct Archive::Impl {
    Impl(Writer& w, Runner runner, base::fs::TreeWalk walk)
        : out(w, std::move(runner)), walk(std::move(walk)) {}

    // Hands the next entry of the tree to the pipeline.
    base::Status walkOne();

    Pipeline out;
    base::fs::TreeWalk walk;
    // The one file of a file's archive, until it is handed on.
    std::optional<std::pair<std::optional<File>, EntryInfo>> single;
};

base::Status Archive::Impl::walkOne() {
    if (single) {
        auto [file, info] = std::move(*single);
        single.reset();
        return out.File(std::move(file), std::move(info));
    }
    if (!walk.Next()) return {};
    std::string name(walk.Path());
    if (walk.Details().IsFile()) {
        auto file = walk.Holder().OpenFile(walk.Name());
        EntryInfo info = entryInfo(std::move(name), file ? file->Details() : walk.Details());
        std::optional<File> opened;
        if (file) opened = std::move(*file);
        return out.File(std::move(opened), std::move(info));
    }
    // A folder link back to a folder above is archived as an empty folder,
    // as the listing shows it.
    return out.Folder(entryInfo(name + "/", walk.Details()));
}

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

Archive Archive::OfTree(Writer& writer, std::string_view root, const TreeOptions& options) {
    return Archive(
        std::make_unique<Impl>(writer, options.runner, base::fs::TreeWalk(root, options.only)));
}

base::Result<Archive> Archive::OfFile(Writer& writer, std::string_view path, std::string_view name,
                                      Runner runner) {
    auto info = base::fs::Stat(path);
    if (!info) return base::Fail("cannot read file information", info.error());
    auto impl = std::make_unique<Impl>(writer, std::move(runner), base::fs::TreeWalk());
    std::optional<File> opened;
    if (auto file = File::Open(path)) opened = std::move(*file);
    impl->single.emplace(std::move(opened), entryInfo(std::string(name), *info));
    return Archive(std::move(impl));
}

base::Result<Archive::Turn> Archive::Step(const std::function<bool()>& enough,
                                          const std::function<void()>& wake) {
    Impl& a = *impl_;
    for (;;) {
        const std::uint64_t seen = a.out.Seen();
        auto moved = a.out.SendReady(enough);
        if (!moved) return std::unexpected(moved.error());
        if (enough()) return Turn::kMore;
        if (*moved) continue;
        if ((a.single || !a.walk.Done()) && !a.out.Full()) {
            if (auto st = a.walkOne(); !st) return std::unexpected(st.error());
            continue;
        }
        if (a.out.Empty()) return Turn::kDone;
        // The first file is not ready: work it here unless another thread
        // does, and then wait for it.
        if (a.out.WorkFront()) continue;
        if (a.out.WakeAfter(seen, wake)) return Turn::kLater;
    }
}

namespace {

// Runs `archive` to its end on the calling thread.
base::Status addAll(Archive archive) {
    struct Waiter {
        std::mutex mu;
        std::condition_variable cv;
        bool woken = false;
    };
    auto waiter = std::make_shared<Waiter>();
    const std::function<void()> wake = [waiter] {
        std::lock_guard lock(waiter->mu);
        waiter->woken = true;
        waiter->cv.notify_all();
    };
    for (;;) {
        auto turn = archive.Step([] { return false; }, wake);
        if (!turn) return std::unexpected(turn.error());
        if (*turn == Archive::Turn::kDone) return {};
        std::unique_lock lock(waiter->mu);
        waiter->cv.wait(lock, [&] { return waiter->woken; });
        waiter->woken = false;
    }
}

}  // namespace

base::Status AddTree(Writer& writer, std::string_view root, const TreeOptions& options) {
    return addAll(Archive::OfTree(writer, root, options));
}

base::Status AddFile(Writer& writer, std::string_view path, std::string_view name) {
    auto archive = Archive::OfFile(writer, path, name);
    if (!archive) return std::unexpected(archive.error());
    return addAll(std::move(*archive));
}

std::string ArchiveName(std::string_view subpath, std::string_view shareName,
                        std::string_view realPath) {
    if (subpath.empty() || subpath == "/") return std::string(shareName) + ".zip";
    return base::paths::Base(realPath, base::paths::NativeFlavor()) + ".zip";
}

}  // namespace zip
