/*
 * Table tests for PercentDecode, QueryValue and CleanPath, plus direct checks of EscapePath. Each
 * row is traced by its input, so a failure names the row that broke.
 */
#include "http/url.h"

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(PercentDecode, Table) {
    struct Row {
        std::string_view in;
        PlusAs plus;
        std::optional<std::string> want;
    };
    // "%2F%2e%2E" decodes to "/..", which shows that decoding does not clean paths. "" decodes to
    // "" while "%" and "abc%" fail, and the optional want keeps those two outcomes apart.
    const Row rows[] = {
        {"", PlusAs::kPlus, ""},
        {"/plain/path", PlusAs::kPlus, "/plain/path"},
        {"/a%20b", PlusAs::kPlus, "/a b"},
        {"%e2%82%ac%E2%82%AC", PlusAs::kPlus, "\xe2\x82\xac\xe2\x82\xac"},
        {"a+b", PlusAs::kPlus, "a+b"},
        {"a+b", PlusAs::kSpace, "a b"},
        {"a%2Bb", PlusAs::kSpace, "a+b"},
        {"%2F%2e%2E", PlusAs::kPlus, "/.."},
        {"%00", PlusAs::kPlus, std::string(1, '\0')},
        {"%", PlusAs::kPlus, std::nullopt},
        {"%4", PlusAs::kPlus, std::nullopt},
        {"abc%", PlusAs::kPlus, std::nullopt},
        {"%zz", PlusAs::kPlus, std::nullopt},
        {"%4g", PlusAs::kPlus, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(PercentDecode(row.in, row.plus), row.want);
    }
}

TEST(QueryValue, FirstValueDecodedMissingIsEmpty) {
    struct Row {
        std::string_view query, key, want;
    };
    // "a=&a=2" gives "" because the first value, though empty, ends the search. "a=x=y" splits at
    // the first '=' only.
    const Row rows[] = {
        {"share_id=abc&subpath=x", "share_id", "abc"},
        {"share_id=abc&subpath=x", "subpath", "x"},
        {"a=1&a=2", "a", "1"},
        {"a=&a=2", "a", ""},
        {"a", "a", ""},
        {"b=1", "a", ""},
        {"", "a", ""},
        {"subpath=docs%2Fmy+file%21", "subpath", "docs/my file!"},
        {"sub%70ath=y", "subpath", "y"},
        {"a+b=c", "a b", "c"},
        {"a=%zz&a=ok", "a", "ok"},  // a bad escape drops only its pair
        {"a=1;b=2&a=3", "a", "3"},  // semicolons are not separators
        {"&&a=1&", "a", "1"},
        {"a=x=y", "a", "x=y"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.query) + " / " + std::string(row.key));
        EXPECT_EQ(QueryValue(row.query, row.key), row.want);
    }
}

TEST(CleanPath, Table) {
    struct Row {
        std::string_view in, want;
    };
    // "/..." and "..c" stay as they are, because only elements that are exactly "." or ".." are
    // special. "relative" is made rooted.
    const Row rows[] = {
        {"", "/"},
        {"/", "/"},
        {"/api/status", "/api/status"},
        {"//api//status", "/api/status"},
        {"/a/../api/status", "/api/status"},
        {"/./api/./status", "/api/status"},
        {"/..", "/"},
        {"/../../x", "/x"},
        {"/a/b/..", "/a"},
        {"/a/b/../", "/a/"},
        {"/api/status/", "/api/status/"},
        {"/a//", "/a/"},
        {"//", "/"},
        {"/.", "/"},
        {"/...", "/..."},
        {"/a/.b/..c", "/a/.b/..c"},
        {"relative", "/relative"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(CleanPath(row.in), row.want);
    }
}

TEST(EscapePath, KeepsPathCharactersEscapesTheRest) {
    // '?', '#' and '%' are escaped, as is each byte of the two-byte UTF-8 "ü".
    EXPECT_EQ(EscapePath("/a b/ü?#%"), "/a%20b/%C3%BC%3F%23%25");
    EXPECT_EQ(EscapePath("/x-y_z.~;:@&=+$,"), "/x-y_z.~;:@&=+$,");
    // CR, LF and '"' become %0D, %0A and %22, so no raw CR or LF reaches the result.
    EXPECT_EQ(EscapePath("/\r\n\""), "/%0D%0A%22");
}

}  // namespace
}  // namespace http
