#pragma once

// What one resumable upload is, inside the server: where it goes, as its
// Upload-Metadata says, and its state. Shared by the store of uploads
// (resumable_store.cpp) and the protocol (resumable.cpp).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "server/resumable.h"
#include "sharemgr/manager.h"

namespace server {
namespace resumable {

enum class Conflict { kReplace, kRename, kSkip };

// Where an upload goes and how it takes its place, as its Upload-Metadata
// tells: "key base64value" pairs separated by commas.
struct Place {
    std::string shareId, subpath, name;
    std::vector<std::string> folders;  // made below the target folder
    Conflict conflict = Conflict::kReplace;
    std::optional<std::int64_t> lastModified;  // ms since 1970
};

base::Result<Place> ParsePlace(std::string_view metadata);

// Why a place cannot be written into: the status and message of the reply.
struct Refusal {
    int status;
    std::string message;
};

// Opens the folder `place` names for writing into, reached from the share's
// top without following links; the folders of a folder upload are made when
// `make` (at creation), else only opened.
std::expected<std::unique_ptr<base::fs::Dir>, Refusal> OpenPlace(const sharemgr::Manager& shares,
                                                                 const Place& place, bool make);

}  // namespace resumable

struct ResumableUploads::Upload {
    std::string id;
    std::string metadata;  // as sent: it says where the file goes
    resumable::Place place;
    std::string client;  // the address that created it
    std::optional<std::uint64_t> length;
    std::uint64_t offset = 0;
    Clock::time_point touched;  // the last progress
    bool busy = false;          // a request is writing it

    // When it expires, as an HTTP date.
    std::string expires() const;
};

}  // namespace server
