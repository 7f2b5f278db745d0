#pragma once

// Archiving real files and folders with a Writer, through the file layer and
// its link rule: links are followed, a folder link that leads back to a
// folder above it is archived as an empty folder instead of being walked
// again.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "zip/writer.h"

namespace zip {

// Runs a job in the background (a worker pool, a thread). The archive uses it
// to compress the next files while the current one is sent. A job the runner
// has not started when the archive needs it is done by the archive itself, so
// a runner whose workers are all busy slows the archive down, never stops it.
using Runner = std::function<void(std::function<void()> job)>;

struct TreeOptions {
    // When not empty, only these entries of the root folder (and what is
    // below them) are archived.
    std::span<const std::string> only;
    // Where files are compressed ahead of the one being sent; without one
    // everything runs on the calling thread.
    Runner runner;
};

// An archive built in turns, for a reader that takes it at its own pace (an
// HTTP reply): each turn adds entries, and the bytes of files under way,
// until the caller has enough or nothing can be added before work on another
// thread moves; no thread ever waits for the reader. Files given up on stop
// being read when the archive is dropped. The writer must outlive it.
class Archive {
 public:
    enum class Turn {
        kMore,   // the caller had enough
        kLater,  // nothing to add until `wake` is called
        kDone,   // everything is in; the caller closes the writer
    };

    // The tree below the folder `root`, as AddTree adds it.
    static Archive OfTree(Writer& writer, std::string_view root, const TreeOptions& options = {});
    // The file at `path` as one entry named `name`, as AddFile adds it; a
    // large one is compressed in turns on `runner` when there is one.
    static base::Result<Archive> OfFile(Writer& writer, std::string_view path,
                                        std::string_view name, Runner runner = {});

    Archive(Archive&& other) noexcept;
    Archive& operator=(Archive&& other) noexcept;
    ~Archive();

    // Adds to the writer until `enough()` holds or the archive is complete,
    // or nothing can be added: `wake` is then called, once, from any thread,
    // when something can. Fails when the writer does.
    base::Result<Turn> Step(const std::function<bool()>& enough, const std::function<void()>& wake);

 private:
    struct Impl;
    explicit Archive(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Adds the tree below the folder `root` (UTF-8 path): depth first, each
// folder's entry before its contents, the names of each folder in ascending
// byte order, names relative to `root` with "/" separators; `root` itself gets
// no entry. Pipes, sockets and devices are left out (reading them could block
// for ever), as are links to nothing. A folder that cannot be listed is left
// out with its contents; a file that cannot be opened stays as an empty entry
// and one whose reading fails keeps what was read. These are not errors: the
// result fails only when the writer's sink fails, which ends the walk early.
// The walk is iterative: its memory grows with the depth of the tree and the
// names still to visit, and it holds a bounded number of open descriptors
// however deep the tree is. The caller closes the writer.
base::Status AddTree(Writer& writer, std::string_view root, const TreeOptions& options = {});

// Adds the file at `path` (links followed) as one entry named `name`; when the
// file cannot be opened the entry stays empty. Fails when the file has no
// information or the sink fails.
base::Status AddFile(Writer& writer, std::string_view path, std::string_view name);

// Whether a file named `name` whose content begins with `head` is already
// compressed (photos, video, audio, archives): deflating it again would cost
// time and save nothing, so it is stored.
bool AlreadyCompressed(std::string_view name, std::string_view head);

// The archive's file name for a request: the share's name when `subpath` is
// empty or "/", else the last element of the resolved `realPath`; then ".zip".
std::string ArchiveName(std::string_view subpath, std::string_view shareName,
                        std::string_view realPath);

}  // namespace zip
