/*
 * Builds the file-type table at compile time from the rows of filetypes.inc. It proves while
 * compiling that the extensions are sorted and unique, and looks them up by binary search.
 */
#include "base/filetypes.h"

#include <algorithm>
#include <array>

namespace base::filetypes {
namespace {

using enum Kind;
using enum Compressed;

// Each row of the .inc file expands to one FileType and a comma; the preview is written without
// its Preview:: prefix.
#define FILETYPE(ext, type, kind, compressed, thumbnail, preview) \
    FileType{ext, type, kind, compressed, thumbnail, Preview::preview},
constexpr auto kTypes = std::to_array<FileType>({
#include "base/filetypes.inc"
});
#undef FILETYPE

static_assert(std::ranges::is_sorted(kTypes, {}, &FileType::ext));
// In a sorted table, equal neighbours are duplicates; any duplicate would make the ByExtension
// lookup ambiguous.
static_assert(std::ranges::adjacent_find(kTypes, {}, &FileType::ext) == kTypes.end());

}  // namespace

std::span<const FileType> All() { return kTypes; }

const FileType* ByExtension(std::string_view lowerExt) {
    // The dot is required and then dropped: ".jpg" looks up "jpg", while "jpg" gives null.
    if (!lowerExt.starts_with('.')) return nullptr;
    lowerExt.remove_prefix(1);
    auto it = std::ranges::lower_bound(kTypes, lowerExt, {}, &FileType::ext);
    if (it == kTypes.end() || it->ext != lowerExt) return nullptr;
    return &*it;
}

std::string_view KindName(Kind kind) {
    // Indexed by the enum's value, so the names must stay in Kind's declared order.
    static constexpr std::array<std::string_view, 7> kNames = {
        "image", "video", "audio", "text", "document", "archive", "other"};
    return kNames[static_cast<std::size_t>(kind)];
}

std::string_view PreviewName(Preview preview) {
    static constexpr std::array<std::string_view, 6> kNames = {"",      "image", "video",
                                                               "audio", "text",  "pdf"};
    return kNames[static_cast<std::size_t>(preview)];
}

}  // namespace base::filetypes
