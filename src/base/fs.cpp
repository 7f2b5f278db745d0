// The platform-neutral part of the file layer: error classes, the names of
// upload temporaries, and the ownership of handles. Everything that calls the
// system is in fs_linux.cpp and fs_windows.cpp.

#include "base/fs.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/fs_detail.h"
#include "base/paths.h"

namespace base::fs {

// Compares Code() with portable std::errc conditions. A too-long name or an invalid argument
// counts as not found, and a busy resource counts as denied. Any code not listed, an empty one
// included, gives kOther.
Failure Classify(const Error& e) {
    const std::error_code c = e.Code();
    if (c == std::errc::no_such_file_or_directory || c == std::errc::not_a_directory ||
        c == std::errc::filename_too_long || c == std::errc::invalid_argument) {
        return Failure::kNotFound;
    }
    if (c == std::errc::permission_denied || c == std::errc::operation_not_permitted ||
        c == std::errc::read_only_file_system || c == std::errc::device_or_resource_busy) {
        return Failure::kDenied;
    }
    if (c == std::errc::too_many_symbolic_link_levels) return Failure::kLink;
    if (c == std::errc::not_supported || c == std::errc::no_such_device_or_address) {
        return Failure::kNotRegular;
    }
    return Failure::kOther;
}

namespace detail {

namespace {
// Upload temporaries are ".upload-" + owner + ".tmp". The owner is "<pid>-<16 hex digits>" for one
// request, or a 32-digit hex key for a resumable upload.
constexpr std::string_view kTempPrefix = ".upload-";
constexpr std::string_view kTempSuffix = ".tmp";

bool allOf(std::string_view s, std::string_view chars) {
    return !s.empty() && s.find_first_not_of(chars) == std::string_view::npos;
}
}  // namespace

// Process 1234 and random 255 give ".upload-1234-00000000000000ff.tmp"; %016llx fills the 16
// digits, and hex[17] also holds the NUL.
std::string TempName(std::uint64_t process, std::uint64_t random) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(random));
    return std::string(kTempPrefix) + std::to_string(process) + "-" + hex +
           std::string(kTempSuffix);
}

std::optional<std::uint64_t> TempOwner(std::string_view name) {
    if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return std::nullopt;
    name.remove_prefix(kTempPrefix.size());
    name.remove_suffix(kTempSuffix.size());
    std::size_t dash = name.find('-');
    // At most 19 digits come before the dash, so stoull below cannot overflow a 64-bit value; a
    // resumable name has no dash and gives nullopt here.
    if (dash == std::string_view::npos || dash > 19) return std::nullopt;
    std::string_view pid = name.substr(0, dash), hex = name.substr(dash + 1);
    if (!allOf(pid, "0123456789") || hex.size() != 16 || !allOf(hex, "0123456789abcdef")) {
        return std::nullopt;
    }
    return std::stoull(std::string(pid));
}

std::string ResumableTempName(std::string_view key) {
    return std::string(kTempPrefix) + std::string(key) + std::string(kTempSuffix);
}

bool IsResumableTemp(std::string_view name) {
    if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return false;
    std::string_view key =
        name.substr(kTempPrefix.size(), name.size() - kTempPrefix.size() - kTempSuffix.size());
    // Only a key of exactly 32 lower-case hex digits qualifies.
    return key.size() == 32 && allOf(key, "0123456789abcdef");
}

std::string WriteTempName(std::string_view path, std::uint64_t process, std::uint64_t random) {
    return std::string(path) + ".tmp-" + std::to_string(process) + "-" + std::to_string(random);
}

std::optional<std::uint64_t> WriteTempOwner(std::string_view name, std::string_view file) {
    if (!name.starts_with(file) || !name.substr(file.size()).starts_with(".tmp-")) {
        return std::nullopt;
    }
    name.remove_prefix(file.size() + 5);
    std::size_t dash = name.find('-');
    std::string_view pid = dash == std::string_view::npos ? "" : name.substr(0, dash);
    std::string_view random = dash == std::string_view::npos ? name : name.substr(dash + 1);
    if (random.size() > 20 || !allOf(random, "0123456789") || pid.size() > 19 ||
        (!pid.empty() && !allOf(pid, "0123456789"))) {
        return std::nullopt;
    }
    return pid.empty() ? 0 : std::stoull(std::string(pid));
}

// Below 2 the name is returned as it is; otherwise the number goes before the last dot:
// "photo.jpg",3 gives "photo (3).jpg", "a.tar.gz",2 gives "a.tar (2).gz", and ".bashrc",2, whose
// only dot leads, gives ".bashrc (2)".
std::string NumberedName(std::string_view name, int n) {
    if (n < 2) return std::string(name);
    std::size_t dot = name.rfind('.');
    if (dot == 0 || dot == std::string_view::npos) dot = name.size();
    return std::string(name.substr(0, dot)) + " (" + std::to_string(n) + ")" +
           std::string(name.substr(dot));
}

}  // namespace detail

bool IsUploadTemporary(std::string_view name) {
    return detail::TempOwner(name).has_value() || detail::IsResumableTemp(name);
}

void Dir::RemoveStaleTemporaries() const {
    // The pattern also matches resumable temporaries, but TempOwner gives them no owner, so they
    // are left alone.
    removeStale(".upload-*.tmp", [](std::string_view name) { return detail::TempOwner(name); });
}

void Dir::RemoveStaleWrites(std::string_view name) const {
    // The lambda keeps its own copy of the name, the prefix that WriteTempOwner checks.
    removeStale(std::string(name) + ".tmp-*", [file = std::string(name)](std::string_view entry) {
        return detail::WriteTempOwner(entry, file);
    });
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)), info_(other.info_) {}

// Without the self check, close() would shut the handle that is then taken back from itself.
File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, -1);
        info_ = other.info_;
    }
    return *this;
}

File::~File() { close(); }

Dir::Dir(Dir&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      path_(std::move(other.path_)),
      info_(other.info_) {}

Dir& Dir::operator=(Dir&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, -1);
        path_ = std::move(other.path_);
        info_ = other.info_;
    }
    return *this;
}

Dir::~Dir() { close(); }

PendingFile::PendingFile(PendingFile&& other) noexcept
    : dir_(std::exchange(other.dir_, nullptr)),
      handle_(std::exchange(other.handle_, -1)),
      tempName_(std::move(other.tempName_)),
      resumable_(other.resumable_) {}

// This object's own pending file is discarded first, as in the destructor, and only then is the
// other's taken.
PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
    if (this != &other) {
        discard();
        dir_ = std::exchange(other.dir_, nullptr);
        handle_ = std::exchange(other.handle_, -1);
        tempName_ = std::move(other.tempName_);
        resumable_ = other.resumable_;
    }
    return *this;
}

PendingFile::~PendingFile() { discard(); }

void PendingFile::Discard() {
    // Clearing resumable_ first makes discard() remove even a resumable temporary, which the
    // destructor would keep.
    resumable_ = false;
    discard();
}

Result<Dir> Dir::Open(std::string_view path) { return openChild(nullptr, path, false); }

Result<Dir> Dir::OpenDir(std::string_view name) const { return openChild(this, name, false); }

// Opens root following links, then each element of relative with noFollow from the folder before
// it, which it replaces. Empty and "." elements are skipped, so "a//./b" opens a and then b.
Result<Dir> Dir::OpenForWriting(std::string_view root, std::string_view relative) {
    const std::string_view separators =
        paths::NativeFlavor() == paths::Flavor::kWindows ? "\\/" : "/";
    auto dir = Open(root);
    if (!dir) return dir;
    std::string_view rest = relative;
    while (!rest.empty()) {
        std::size_t sep = rest.find_first_of(separators);
        std::string_view name = rest.substr(0, sep);
        rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
        if (name.empty() || name == ".") continue;
        // ".." fails at once, so the walk cannot climb out of root.
        if (name == "..")
            return std::unexpected(OsError(dir->path_ + "/..", detail::kAccessDenied));
        auto next = openChild(&*dir, name, true);
        if (!next) return next;
        *dir = std::move(*next);
    }
    return dir;
}

// A folder's entries laid out for sorting: the names side by side in one
// buffer and small keys that point into it, so that a large folder costs a
// few allocations rather than one per name, and the sort moves only keys.
struct Listing::Data {
    // A key holds the name's offset and length in names and the index of its Info; sorting moves
    // keys only, so infos stay in scan order.
    struct Key {
        std::size_t at;
        std::uint32_t size;
        std::uint32_t info;
    };
    std::string names;
    std::vector<Info> infos;
    std::vector<Key> keys;

    std::string_view name(const Key& k) const { return {names.data() + k.at, k.size}; }
    // Counts capacity rather than size, since reserved memory is what Spare reuses and limits.
    std::size_t bytes() const {
        return names.capacity() + infos.capacity() * sizeof(Info) + keys.capacity() * sizeof(Key);
    }
};

// The memory of a listing, kept for the next one: fresh pages cost a fault
// each, which for a large folder is a good part of the listing's time. One is
// kept, of at most 16 MiB (about 150,000 entries).
namespace {

class Spare {
 public:
    // The kept buffers are moved out under the lock, so two listings never share them; clear()
    // empties them and keeps their capacity.
    Listing::Data Take() {
        Listing::Data list;
        {
            std::lock_guard lock(mu_);
            list = std::exchange(kept_, {});
        }
        list.names.clear();
        list.infos.clear();
        list.keys.clear();
        return list;
    }
    void Return(Listing::Data&& list) {
        // 16 << 20 bytes is 16 MiB. A larger listing's memory is freed, and of two candidates the
        // one with more capacity is kept.
        constexpr std::size_t kMaxKeptBytes = 16 << 20;
        if (list.bytes() > kMaxKeptBytes) return;
        std::lock_guard lock(mu_);
        if (list.bytes() > kept_.bytes()) kept_ = std::move(list);
    }

 private:
    std::mutex mu_;
    Listing::Data kept_;
};

Spare spare;

}  // namespace

Listing::Listing(std::unique_ptr<Data> data) : data_(std::move(data)) {}
Listing::Listing(Listing&& other) noexcept = default;
Listing& Listing::operator=(Listing&& other) noexcept = default;
// A moved-from Listing has a null data_; a live one hands its buffers back for the next List.
Listing::~Listing() {
    if (data_) spare.Return(std::move(*data_));
}

std::size_t Listing::Size() const { return data_->keys.size(); }
std::string_view Listing::Name(std::size_t i) const { return data_->name(data_->keys[i]); }
// i counts in sorted order, and the key leads back to the Info pushed together with that name.
const Info& Listing::Details(std::size_t i) const { return data_->infos[data_->keys[i].info]; }

Result<Listing> Dir::List() const {
    auto list = std::make_unique<Listing::Data>(spare.Take());
    auto read = scan([&](std::string_view name, const Info& info) {
        // Each entry appends its name to the shared buffer and records its start, its length and
        // the index of its Info.
        list->keys.push_back({list->names.size(), static_cast<std::uint32_t>(name.size()),
                              static_cast<std::uint32_t>(list->infos.size())});
        list->names.append(name);
        list->infos.push_back(info);
    });
    if (!read) return std::unexpected(read.error());
    // string_view compares chars as unsigned bytes, which gives ascending byte order.
    std::ranges::sort(list->keys, {}, [&](const Listing::Data::Key& k) { return list->name(k); });
    return Listing(std::move(list));
}

// The folder is listed and sorted before the first call, so a read failure comes before any entry;
// a false from each stops early with success.
Status Dir::ReadSorted(const SortedEach& each) const {
    auto list = List();
    if (!list) return std::unexpected(list.error());
    for (std::size_t i = 0; i < list->Size(); ++i) {
        if (!each(list->Name(i), list->Details(i))) break;
    }
    return {};
}

Result<std::vector<Entry>> Dir::Read() const {
    std::vector<Entry> out;
    auto read = ReadSorted([&](std::string_view name, const Info& info) {
        out.push_back(Entry{std::string(name), info});
        return true;
    });
    if (!read) return std::unexpected(read.error());
    return out;
}

Result<std::string> PendingFile::CommitUnique(std::string_view name) {
    // Enough tries for any folder a person fills by hand; past that the
    // upload fails rather than searching on.
    constexpr int kMaxTries = 10000;
    // n = 1 tries the plain name, then "stem (2).ext" up to "stem (10000).ext"; an error ends the
    // search, and a taken name moves on.
    for (int n = 1; n <= kMaxTries; ++n) {
        std::string candidate = detail::NumberedName(name, n);
        auto taken = renameNoReplace(candidate);
        if (!taken) return std::unexpected(taken.error());
        if (*taken) return candidate;
    }
    return Fail("no free name for " + std::string(name));
}

Status MkdirAll(std::string_view dir) {
    std::error_code ec;
    std::filesystem::create_directories(ToPath(dir), ec);
    if (ec) return std::unexpected(Error::System("mkdir " + std::string(dir), ec));
    return {};
}

Result<std::string> ReadFile(std::string_view path) {
    auto f = File::Open(path);
    if (!f) return std::unexpected(f.error());
    // File::Open opens folders too, so a folder is refused here with is_a_directory.
    if (f->IsDirectory()) {
        return std::unexpected(Error::System("read " + std::string(path),
                                             std::make_error_code(std::errc::is_a_directory)));
    }
    std::string data;
    char buf[64 * 1024];
    for (;;) {
        // Reads 64 KiB at a time at the current end of data until a read returns 0, so a file that
        // grows while it is read is read to its new end.
        auto n = f->ReadAt(buf, sizeof buf, data.size());
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        data.append(buf, *n);
    }
    return data;
}

}  // namespace base::fs
