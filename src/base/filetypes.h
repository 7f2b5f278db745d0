#pragma once

// The program's one table of file types (filetypes.inc): by extension, the
// media type, the kind, whether the content is already compressed, whether
// the server makes thumbnails of it and how a browser previews it.

#include <span>
#include <string_view>

namespace base::filetypes {

enum class Kind { kImage, kVideo, kAudio, kText, kDocument, kArchive, kOther };

// The leading bytes that confirm a compressed format; kNo for a type that
// deflate still shrinks.
enum class Compressed {
    kNo,
    kJpeg,
    kPng,
    kGif,
    kWebp,
    kIsoMedia,   // "ftyp" box: MP4, MOV, HEIF, AVIF
    kMatroska,   // EBML header: MKV, WebM
    kMpegAudio,  // ID3 tag or MPEG frame sync
    kAdts,       // MPEG frame sync
    kOgg,
    kFlac,
    kZip,
    kSevenZip,
    kGzip,
    kXz,
    kBzip2,
    kZstd,
    kRar,
};

enum class Preview { kNone, kImage, kVideo, kAudio, kText, kPdf };

struct FileType {
    std::string_view ext;   // lower case, without the dot: "jpg"
    std::string_view type;  // "" when the name alone does not tell it
    Kind kind;
    Compressed compressed;
    bool thumbnail;
    Preview preview;
};

// Every row, sorted by extension.
std::span<const FileType> All();

// The row of `lowerExt` (dot included, already lower-cased: ".jpg"), or
// null.
const FileType* ByExtension(std::string_view lowerExt);

// Names for the page: "image", "pdf", ...; "" for Preview::kNone.
std::string_view KindName(Kind kind);
std::string_view PreviewName(Preview preview);

}  // namespace base::filetypes
