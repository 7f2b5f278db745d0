/*
 * Table tests for the two lookups. TypeByExtension needs an exact lower-case key that begins with
 * a dot and returns "" otherwise. PreviewType rows show the order of its fallbacks: the table's
 * type, then plain text for text rows without a type, then octet-stream for unknown or empty
 * extensions.
 */
#include "http/mime.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace http {
namespace {

TEST(TypeByExtension, LooksUpLowerCaseExtensions) {
    struct Row {
        std::string_view ext, type;
    } rows[] = {
        {".jpg", "image/jpeg"},
        {".pjpeg", "image/jpeg"},
        {".js", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".webm", "audio/webm"},
        {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {".ai", "application/postscript"},
        {".zip", "application/zip"},
        {".md", ""},
        {".JPG", ""},
        {"jpg", ""},
        {"", ""},
        {".", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ext);
        EXPECT_EQ(TypeByExtension(row.ext), row.type);
    }
}

TEST(PreviewType, TableThenTextListThenOctetStream) {
    struct Row {
        std::string_view name, type;
    } rows[] = {
        {".JPG", "image/jpeg"},  // photo.JPG, lower-cased by the caller
        {".md", "text/plain; charset=utf-8"},
        {".rs", "text/plain; charset=utf-8"},
        {".yaml", "text/plain; charset=utf-8"},
        {".html", "text/html; charset=utf-8"},
        {".bin", "application/octet-stream"},
        {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {".xyz", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Lower-casing is the caller's job, so ".JPG" finds image/jpeg only because ToLowerSimple
        // runs first.
        EXPECT_EQ(PreviewType(base::ToLowerSimple(row.name)), row.type);
    }
}

}  // namespace
}  // namespace http
