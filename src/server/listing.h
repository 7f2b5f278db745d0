#pragma once

// Folder listings for the browse endpoint: the platform part that reads a
// folder with each entry's details, and the pure rules for the paths a
// listing hands out.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/paths.h"
#include "base/time.h"

namespace server {

struct DirEntry {
    std::string name;  // UTF-8 on Windows, the raw bytes on Linux
    bool isDir = false;
    std::int64_t size = 0;  // 0 for folders
    base::time::Time modTime;
};

// All entries of folder `dir` but "." and "..", in no particular order, each
// described by its own information (a link is not followed, but a link to a
// folder counts as a folder, as on Windows). An entry whose
// information cannot be read (say, deleted meanwhile) is left out. Fails when
// the folder cannot be opened or read to its end.
base::Result<std::vector<DirEntry>> ReadDirEntries(std::string_view dir);

// The sub-path of entry `name` in the folder the client named `subPath`:
// joined and cleaned, with "/" separators (on Windows every "\" becomes "/";
// on POSIX a "\" is an ordinary character of a name).
std::string EntrySubPath(std::string_view subPath, std::string_view name, base::paths::Flavor f);

// `subPath` as received, with "\" turned into "/" on Windows; not cleaned.
std::string EchoSubPath(std::string_view subPath, base::paths::Flavor f);

}  // namespace server
