#include "base/utf16.h"

#include <gtest/gtest.h>

namespace base {
namespace {

using namespace std::string_literals;

// kBoth: the text converts both ways unchanged. kToUtf16: bytes that no
// UTF-16 text stands for, each of which becomes one U+FFFD; an overlong form
// never turns into the character it spells (a "/" above all).
enum class Way { kBoth, kToUtf16 };

TEST(Utf16, ConvertsByOneRule) {
    struct Row {
        const char* name;
        std::string utf8;
        std::u16string utf16;
        Way way;
    } rows[] = {
        {"empty", "", u"", Way::kBoth},
        {"ascii", "report.txt", u"report.txt", Way::kBoth},
        {"two bytes", "caf\xC3\xA9", u"caf\u00E9", Way::kBoth},
        {"three bytes", "\xE2\x82\xAC 5", u"\u20AC 5", Way::kBoth},
        {"last of the plane", "\xEF\xBF\xBF", u"\uFFFF", Way::kBoth},
        {"replacement character", "\xEF\xBF\xBD", u"\uFFFD", Way::kBoth},
        {"four bytes, a pair", "\xF0\x9F\x98\x80", u"\U0001F600", Way::kBoth},
        {"last character", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", Way::kBoth},
        {"embedded nul", "a\0b"s, u"a\0b"s, Way::kBoth},
        // Unpaired surrogates, which Windows names may hold, in their
        // three-byte form.
        {"lone high surrogate", "a\xED\xA0\x80.txt",
         u"a\xD800"
         u".txt",
         Way::kBoth},
        {"lone high surrogate at the end", "a\xED\xAF\xBF", u"a\xDBFF", Way::kBoth},
        {"lone low surrogate", "\xED\xB0\x80z",
         u"\xDC00"
         u"z",
         Way::kBoth},
        {"low before high", "\xED\xBF\xBF\xED\xA0\x80", u"\xDFFF\xD800", Way::kBoth},
        {"high before a pair", "\xED\xA0\x80\xF0\x9F\x98\x80", u"\xD800\xD83D\xDE00", Way::kBoth},
        {"byte never in UTF-8",
         "a\xFF"
         "b",
         u"a\uFFFDb", Way::kToUtf16},
        {"lone continuation byte", "\x80", u"\uFFFD", Way::kToUtf16},
        {"truncated sequence", "\xE2\x82", u"\uFFFD\uFFFD", Way::kToUtf16},
        {"truncated, then ascii", "\xF0\x9F\x98!", u"\uFFFD\uFFFD\uFFFD!", Way::kToUtf16},
        {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD", Way::kToUtf16},
        {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD", Way::kToUtf16},
        {"overlong four bytes", "\xF0\x82\x82\xAC", u"\uFFFD\uFFFD\uFFFD\uFFFD", Way::kToUtf16},
        {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", Way::kToUtf16},
        {"five-byte form", "\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD",
         Way::kToUtf16},
        // The pair has its own four-byte spelling; this one names no file.
        {"pair in two three-byte forms", "\xED\xA0\xBD\xED\xB8\x80", u"\uFFFD\uFFFD\uFFFD\xDE00",
         Way::kToUtf16},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ToUtf16(row.utf8), row.utf16);
        if (row.way == Way::kBoth) {
            EXPECT_EQ(ToUtf8(row.utf16), row.utf8);
        }
    }
}

}  // namespace
}  // namespace base
