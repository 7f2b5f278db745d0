#pragma once

// The file layer: every read and write of shared files and folders goes
// through here, over UTF-8 path text. On Windows the text is converted to and
// from UTF-16; on Linux names are bytes and pass unchanged (they need not be
// valid UTF-8).
//
// The link rule, for every caller alike:
// - Reading follows links. A link inside a share is served, listed and
//   archived as what it points to; a link that points nowhere has no details
//   and is left out of listings and archives.
// - Writing never goes through a link. A folder written into is reached from
//   its share's top without following links (Dir::OpenForWriting), and a file
//   takes its place by a rename inside that folder, which replaces a link of
//   that name itself, never what it points to.
//
// OS errors become Error values with portable codes in one place per backend,
// and Classify sorts them into the cases a reply distinguishes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace base::fs {

// Linux: the bytes unchanged. Windows: converted as base/utf16.h says, so that
// a name holding an unpaired surrogate survives the round trip.
std::filesystem::path ToPath(std::string_view utf8);
std::string FromPath(const std::filesystem::path& p);

enum class Kind { kFile, kFolder, kOther };  // kOther: pipes, sockets, devices

// Which file or folder a handle refers to, whatever name reached it:
// device and inode on Linux, volume serial and file index on Windows.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

// What the file system tells about one file or folder.
struct Info {
    Kind kind = Kind::kOther;
    std::int64_t size = 0;  // regular files only; 0 otherwise
    time::Time mod_time;
    std::uint32_t mode = 0644;  // Unix permission bits (read-only files lack 0200 on Windows)
    FileId id;                  // filled by Stat and by open handles, not by Dir::Read
    // When the file's contents or details last changed, in the system's own
    // units (Linux ctime in nanoseconds, Windows ChangeTime in 100 ns ticks);
    // unlike mod_time, no program can set it back. Filled like `id`.
    std::int64_t change_stamp = 0;

    bool IsDir() const { return kind == Kind::kFolder; }
    bool IsFile() const { return kind == Kind::kFile; }
};

// The cases the file endpoints reply to differently.
enum class Failure {
    kNotFound,    // nothing there, or a path element is not a folder
    kDenied,      // the system refused access, or the file is locked
    kLink,        // a write was aimed through a link
    kNotRegular,  // a pipe, socket or device where a file was asked for
    kOther,
};
Failure Classify(const Error& e);

// The backend's one conversion of an OS error code (errno on Linux, a Win32
// code on Windows) into an Error with a portable code where one exists.
Error OsError(std::string context, std::uint32_t nativeCode);

// Information about `path`, following links.
Result<Info> Stat(std::string_view path);

// A file opened for reading. Reads are positional, so one File may be read
// from several places without shared state. Other processes may still read,
// write, rename or delete the file while it is open.
class File {
 public:
    // Opens `path`, following links. Folders open too (so that they can be
    // told apart); pipes, sockets and devices fail with kNotRegular instead
    // of blocking.
    static Result<File> Open(std::string_view path);

    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    const Info& Details() const { return info_; }
    std::uint64_t Size() const { return static_cast<std::uint64_t>(info_.size); }
    bool IsDirectory() const { return info_.IsDir(); }
    // Modification time in whole seconds since the Unix epoch (rounded down).
    std::int64_t ModTime() const { return info_.mod_time.seconds.time_since_epoch().count(); }

    // Reads up to `size` bytes at `offset`; 0 at the end of the file.
    Result<std::size_t> ReadAt(char* buf, std::size_t size, std::uint64_t offset) const;

    // The size the file has now (another process may have changed it since
    // it was opened).
    Result<std::uint64_t> CurrentSize() const;

    // A second handle on the same open file, so that a reply can send it
    // after the code that opened it has returned.
    Result<File> Duplicate() const;

    // The OS handle (a descriptor on Linux, a HANDLE on Windows).
    std::intptr_t NativeHandle() const { return handle_; }

 private:
    friend class Dir;
    File() = default;
    void close();

    std::intptr_t handle_ = -1;
    Info info_;
};

// One entry of a folder, described by what it leads to (links followed).
struct Entry {
    std::string name;  // UTF-8 on Windows, the raw bytes on Linux
    Info info;         // without `id`
};

// A folder's entries but "." and ".." and upload temporaries, in ascending
// byte order of their names, each with the details of what it leads to
// (links followed), read at once. The names lie side by side in one buffer,
// so a large folder costs a few allocations, and the memory of a listing
// serves the next one once it is dropped.
class Listing {
 public:
    Listing(Listing&& other) noexcept;
    Listing& operator=(Listing&& other) noexcept;
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;
    ~Listing();

    std::size_t Size() const;
    std::string_view Name(std::size_t i) const;
    const Info& Details(std::size_t i) const;

    struct Data;

 private:
    friend class Dir;
    explicit Listing(std::unique_ptr<Data> data);
    std::unique_ptr<Data> data_;
};

// An open folder. Children are opened relative to it, so a deep tree needs
// no long paths. On Linux it holds one descriptor; on Windows its path.
class Dir {
 public:
    // Opens the folder `path`, following links.
    static Result<Dir> Open(std::string_view path);
    // Opens the folder `relative` below the folder `root` for writing into:
    // `root` is followed if it is a link (its owner chose it), every element
    // of `relative` must be a real folder. An element that is a link fails
    // with kLink.
    static Result<Dir> OpenForWriting(std::string_view root, std::string_view relative);

    Dir(Dir&& other) noexcept;
    Dir& operator=(Dir&& other) noexcept;
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    ~Dir();

    const Info& Details() const { return info_; }

    // Child folder or file `name`, following links.
    Result<Dir> OpenDir(std::string_view name) const;
    Result<File> OpenFile(std::string_view name) const;

    // Every entry but "." and ".." and upload temporaries, in ascending byte
    // order of their names, links followed, to `each` until it returns false.
    // An entry whose details cannot be read (a link to nothing, one deleted
    // meanwhile) is left out. The folder is read to its end before the first
    // entry is handed over, so a failure to read it comes first. `name` and
    // `info` are valid during the call only.
    using SortedEach = std::function<bool(std::string_view name, const Info& info)>;
    Status ReadSorted(const SortedEach& each) const;
    // The same entries as a Listing. An entry whose details cannot be read
    // is left out; a failure to read the folder fails the whole.
    Result<Listing> List() const;
    // The same entries, all at once.
    Result<std::vector<Entry>> Read() const;

    // The folder `name` in this one, made when missing (permission bits 0755
    // less the umask), opened for writing into: a link of that name fails
    // with kLink, as in OpenForWriting.
    Result<Dir> MakeDir(std::string_view name) const;
    // The bytes this process may still write on the folder's file system.
    Result<std::uint64_t> FreeSpace() const;

    // Whether the folder has an entry `name` (a link counts, wherever it
    // points).
    bool Has(std::string_view name) const;
    // Whether an upload may take the place of `name`: it is free, a link
    // (which is replaced itself), or a regular file this process may write.
    bool Replaceable(std::string_view name) const;

    // Removes upload temporaries left in this folder by processes that have
    // ended (a kill or a power cut in the middle of an upload).
    void RemoveStaleTemporaries() const;
    // Removes what WriteFileAtomic left of the file `name` in this folder
    // when its writer ended in the middle (a kill, a power cut).
    void RemoveStaleWrites(std::string_view name) const;

 private:
    friend class PendingFile;
    Dir() = default;
    void close();
    // Opens `name` in `parent`, or the path `name` when `parent` is null;
    // `noFollow` refuses a link (kLink).
    static Result<Dir> openChild(const Dir* parent, std::string_view name, bool noFollow);
    // Hands every entry ReadSorted describes to `each`, in the folder's own
    // order.
    using ScanEach = std::function<void(std::string_view name, const Info& info)>;
    Status scan(const ScanEach& each) const;
    // Removes the entries matching `pattern` ("*" any run of characters)
    // whose `owner` is a process other than this one that has ended.
    using Owner = std::function<std::optional<std::uint64_t>(std::string_view name)>;
    void removeStale(std::string_view pattern, const Owner& owner) const;

    std::intptr_t handle_ = -1;
    std::string path_;
    Info info_;
};

// A file being written into a folder under a hidden temporary name. It takes
// its final name only by Commit, so nobody sees it half written; dropped
// without Commit, it leaves nothing behind. The Dir must outlive it.
//
// A resumable one outlives the request and the process that write it (a
// resumable upload's data): it is named after a key, taken up again by a
// later request, and dropped without Commit it is closed and kept; only
// Discard removes it.
class PendingFile {
 public:
    static Result<PendingFile> Create(const Dir& dir);
    // The resumable temporary of `key` (32 lower-case hexadecimal digits) in
    // `dir`: made when `create` (never over an existing file), else opened
    // to write on at its end. Never through a link.
    static Result<PendingFile> Resumable(const Dir& dir, std::string_view key, bool create);

    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    Status Write(std::string_view data);
    // The bytes written so far.
    Result<std::uint64_t> Size() const;
    // Cuts the file to `size` bytes; writing goes on from there.
    Status Truncate(std::uint64_t size);
    // Sets the file's modification time, for a file that takes the time of
    // the one it copies.
    Status SetModTime(std::chrono::system_clock::time_point t);
    // Removes the file now, resumable or not.
    void Discard();
    // Closes the file; a failure to write it whole shows here.
    Status Finish();
    // Renames the finished file to `name`, replacing what has that name (a
    // link is replaced itself). A replaced regular file's permission bits
    // are kept without setuid, setgid and sticky (mask 0777); a new file gets
    // those of an ordinary new file.
    Status Commit(std::string_view name);
    // Renames the finished file to `name`, or when that is taken to "stem (2).ext",
    // "stem (3).ext" and so on, never replacing anything; each try is one
    // atomic rename, so a name taken meanwhile is skipped, not overwritten.
    // Returns the name taken.
    Result<std::string> CommitUnique(std::string_view name);

 private:
    PendingFile() = default;
    void discard();
    // One atomic try of CommitUnique: false when `name` is taken.
    Result<bool> renameNoReplace(const std::string& name);

    const Dir* dir_ = nullptr;
    std::intptr_t handle_ = -1;
    std::string tempName_;
    bool resumable_ = false;
};

// Whether `name` is the name of an upload temporary, resumable or not
// (hidden from listings and archives while it exists).
bool IsUploadTemporary(std::string_view name);

// Creates `dir` and its missing parents (permission bits 0755).
Status MkdirAll(std::string_view dir);

Result<std::string> ReadFile(std::string_view path);

// Who may read a file the program writes for itself.
enum class Readers {
    kAnyone,     // Linux: permission bits 0644
    kOwnerOnly,  // Linux: 0600 from its creation on, so no other account ever
                 // sees the content; Windows: the folder's own access rules
                 // (the user's profile is the user's alone)
};

// Whether the process `pid` of this machine is running; false for 0.
bool ProcessAlive(std::uint64_t pid);

// Writes `data` to a temporary file beside `path` and renames it into place,
// so readers see the old or the new content, never a truncated file. On
// failure the old file is untouched and no debris is left.
Status WriteFileAtomic(std::string_view path, std::string_view data,
                       Readers readers = Readers::kAnyone);

}  // namespace base::fs
