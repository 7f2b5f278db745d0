#pragma once

// Walking the tree below a folder through the file layer and its link rule:
// links are followed, and a folder link that leads back to a folder above it
// is met but not walked again. Archives and searches walk a share this way.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"

namespace base::fs {

// A depth-first walk, one entry per step: each folder's entry before its
// contents, the names of each folder in ascending byte order. Pipes, sockets
// and devices are left out (reading them could block for ever), as are links
// to nothing and folders that cannot be opened or listed. The walk is
// iterative: its memory grows with the depth of the tree and the names still
// to visit, and it holds a bounded number of open descriptors however deep
// the tree is. Not thread-safe; one thread at a time may step it.
class TreeWalk {
 public:
    // The tree below the folder `root` (UTF-8 path), `root` itself left out;
    // only the entries `only` of `root` (and what is below them) when not
    // empty. A root that cannot be listed gives an empty walk.
    explicit TreeWalk(std::string_view root, std::span<const std::string> only = {});
    // A walk with nothing to visit.
    TreeWalk() = default;

    TreeWalk(TreeWalk&&) noexcept;
    TreeWalk& operator=(TreeWalk&&) noexcept;
    ~TreeWalk();

    // Steps to the next file or folder; false once the walk is done.
    bool Next();
    bool Done() const { return levels_.empty(); }

    // Of the entry stepped to, valid until the next step:
    // its path below the root with "/" separators ("a/b/c.txt"),
    std::string_view Path() const { return path_; }
    // its last element,
    std::string_view Name() const { return std::string_view(path_).substr(nameAt_); }
    // what it leads to (a folder's from its open handle, `id` included),
    const Info& Details() const { return info_; }
    // for a folder, whether it is one above it, met again through a link,
    // and so not walked;
    bool IsLoop() const { return loop_; }
    // for a file, the open folder that holds it.
    const Dir& Holder() const { return *levels_[holder_].dir; }

 private:
    // One folder of the walk: its remaining entries, and its descriptor while
    // it is among the deepest levels.
    struct Level {
        std::optional<Dir> dir;
        std::string name;           // in its parent folder
        std::size_t prefixLen = 0;  // of path_ for its entries
        FileId id;
        std::vector<Entry> entries;  // sorted by name
        std::size_t next = 0;
    };

    bool reopen(std::size_t k);

    std::string root_;
    // The walk's folders, from the root down; empty once it is done.
    std::vector<Level> levels_;
    // One string for the whole walk, so that memory grows with the depth
    // alone.
    std::string path_;
    std::size_t nameAt_ = 0;
    Info info_;
    bool loop_ = false;
    std::size_t holder_ = 0;
};

}  // namespace base::fs
