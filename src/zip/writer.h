#pragma once

// A streaming ZIP writer: entries go out as they are added, each file's CRC
// and sizes in a data descriptor after its data, and the central directory at
// the end. Memory: one output buffer, the compressor's state, and one small
// record per entry for the central directory.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs.h"

namespace zip {

// Where the archive bytes go (an HTTP reply, a file).
class Sink {
 public:
    virtual ~Sink() = default;
    virtual base::Status Write(std::string_view data) = 0;
    // `length` bytes of `file` from `offset`, which must be there. This one
    // reads them and writes them on; a sink that can send a file without
    // copying it (an HTTP reply) does so.
    virtual base::Status SendFile(const base::fs::File& file, std::uint64_t offset,
                                  std::uint64_t length);
};

struct EntryInfo {
    // Relative, "/" separators, no leading "/"; a folder's name gets a
    // trailing "/" if missing. A name that is not valid UTF-8 keeps its bytes
    // and goes without the UTF-8 flag.
    std::string name;
    std::int64_t modified = 0;  // Unix seconds, UTC
    std::uint32_t mode = 0644;  // Unix permission bits (the low 12 bits)
    // The expected uncompressed size of a file: from 4 GiB on (nearly) the
    // entry is written in Zip64 form from its local header on.
    std::uint64_t sizeHint = 0;
};

// Writes one archive to `sink` in writes of about kBufferSize bytes; the first
// entry's header is passed on at once. Not thread-safe. After the first error from
// the sink every call fails at once with that error, so a caller whose client
// has gone can run on cheaply and ignore the results.
class Writer {
 public:
    static constexpr std::size_t kBufferSize = 64 * 1024;

    explicit Writer(Sink& sink);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // A folder entry: stored, no data.
    base::Status AddFolder(const EntryInfo& info);
    // Starts a file entry (Deflate level 5); its data follows through Write
    // and it ends with EndFile. An unfinished file is ended by the next Add,
    // BeginFile or Close.
    base::Status BeginFile(const EntryInfo& info);
    // Starts a stored file entry (method 0) whose CRC-32 and size are known
    // ahead: they go into the local header and no data descriptor follows,
    // so a reader that sees only local headers (a stream) can read it.
    // Exactly `size` bytes follow through Write; EndFile pads a shortfall
    // with zeros and Write drops a surplus, so the archive stays readable
    // even when the file changes meanwhile.
    base::Status BeginStoredFile(const EntryInfo& info, std::uint32_t crc, std::uint64_t size);
    base::Status Write(std::string_view data);
    // The whole data of the open stored entry at once, from `file`, when it
    // still has the size announced (else it is read and written like Write).
    base::Status WriteFile(const base::fs::File& file);
    base::Status EndFile();
    // For a file deflated elsewhere (raw Deflate): its compressed bytes for
    // the entry opened by BeginFile, then the end with the CRC-32 and size of
    // the original data.
    base::Status WriteDeflated(std::string_view compressed);
    base::Status EndDeflated(std::uint32_t crc, std::uint64_t size);
    // Writes the central directory and the end records and flushes. Adding
    // after Close fails.
    base::Status Close();
    // Close in turns: writes the central directory until `enough()` holds
    // (false: call again) or the archive is closed (true). Adding fails from
    // the first call on.
    base::Result<bool> CloseUntil(const std::function<bool()>& enough);
    // True once the sink has failed: nothing more can reach it.
    bool Failed() const { return !failed_; }

 private:
    struct Entry;
    struct Deflater;

    enum class Form { kFolder, kDeflated, kStored };
    base::Status beginEntry(const EntryInfo& info, Form form, std::uint32_t crc = 0,
                            std::uint64_t size = 0);
    base::Status deflate(std::string_view data, bool finish);
    base::Status emit(std::string_view bytes);
    base::Status flush();
    base::Status check() const;
    base::Status writeDescriptor();

    // The central directory under way.
    struct Closing {
        std::uint64_t cdStart = 0;
        std::size_t next = 0;  // the entry whose record comes next
        std::string name;      // of the entry before it
    };

    Sink& sink_;
    std::unique_ptr<Deflater> deflater_;
    std::string out_;           // pending output, flushed at kBufferSize
    std::uint64_t offset_ = 0;  // bytes of the archive produced so far
    std::vector<Entry> entries_;
    std::string lastName_;  // of the entry added last
    bool inFile_ = false;
    std::uint64_t written_ = 0;  // bytes of the open stored entry so far
    bool closed_ = false;
    std::optional<Closing> closing_;
    base::Status failed_;
};

// The MS-DOS date and time fields of a Unix time (UTC), clamped to the
// format's range 1980..2107.
struct DosTime {
    std::uint16_t date = 0;
    std::uint16_t time = 0;
};
DosTime ToDosTime(std::int64_t unixSeconds);

}  // namespace zip
