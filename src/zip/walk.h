#pragma once

// Archiving real files and folders with a Writer.

#include <string>
#include <string_view>

#include "base/error.h"
#include "zip/writer.h"

namespace zip {

// Adds the tree below the folder `root` (UTF-8 path): depth first, each
// folder's entry before its contents, the names of each folder in ascending
// byte order, names relative to `root` with "/" separators; `root` itself gets
// no entry. Links are not followed into folders: a link to a file is archived
// as that file, a link to a folder or to nothing is left out, as are devices,
// pipes and sockets (reading those could block for ever). A folder that cannot
// be listed is left out with its contents; a file that cannot be opened stays
// as an empty entry and one whose reading fails keeps what was read. These
// are not errors: the result fails only when the writer's sink fails, which
// ends the walk early. The caller closes the writer.
base::Status AddTree(Writer& writer, std::string_view root);

// Adds the file at `path` (links followed) as one entry named `name`; when the
// file cannot be opened the entry stays empty. Fails when the file has no
// information or the sink fails.
base::Status AddFile(Writer& writer, std::string_view path, std::string_view name);

// The archive's file name for a request: the share's name when `subpath` is
// empty or "/", else the last element of the resolved `realPath`; then ".zip".
std::string ArchiveName(std::string_view subpath, std::string_view shareName,
                        std::string_view realPath);

}  // namespace zip
