/*
 * Checks SimpleLower and IsSpace against known code points, including ones that fall between or
 * just outside table entries, and TrimSpace on text with non-ASCII spacing.
 */
#include "base/unicode.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace base {
namespace {

TEST(SimpleLower, CoversEveryScript) {
    struct Row {
        char32_t in, want;
    };
    // Rows whose output equals their input, such as lowercase letters, digits and the highest code
    // point, check that lookups between runs or off a run's step leave the code point unchanged.
    const Row rows[] = {
        {U'A', U'a'},       {U'z', U'z'},       {U'1', U'1'},         {U'Ä', U'ä'},
        {U'Þ', U'þ'},       {U'ß', U'ß'},       {0x1E9E, U'ß'},       {0x0130, U'i'},
        {0x212A, U'k'},     {0x2126, 0x03C9},   {U'Σ', U'σ'},         {U'ς', U'ς'},
        {U'Ā', U'ā'},       {U'ā', U'ā'},       {U'Ж', U'ж'},         {0x0400, 0x0450},
        {U'Ա', U'ա'},       {0x10A0, 0x2D00},   {0x13A0, 0xAB70},     {0xFF21, 0xFF41},
        {0x10400, 0x10428}, {0x1E900, 0x1E922}, {0x01C5, 0x01C6},     {0x01C4, 0x01C6},
        {0x00D7, 0x00D7},   {0x0131, 0x0131},   {0x10FFFF, 0x10FFFF},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<uint32_t>(r.in));
        EXPECT_EQ(SimpleLower(r.in), r.want);
    }
}

TEST(IsSpace, FollowsWhiteSpaceProperty) {
    for (char32_t cp : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A,
                        0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
        SCOPED_TRACE(static_cast<uint32_t>(cp));
        EXPECT_TRUE(IsSpace(cp));
    }
    // Code points without the White_Space property, some lying just past the accepted ones, must
    // not match.
    for (char32_t cp : {0x00, 0x08, 0x1C, 0x41, 0x180E, 0x200B, 0x2060, 0xFEFF}) {
        SCOPED_TRACE(static_cast<uint32_t>(cp));
        EXPECT_FALSE(IsSpace(cp));
    }
    // TrimSpace is expected to drop the multi-byte characters around the number as well as the
    // plain spaces, so it must recognize more than ASCII whitespace.
    EXPECT_EQ(TrimSpace("\xE3\x80\x80 12 \xC2\x85"), "12");
}

}  // namespace
}  // namespace base
