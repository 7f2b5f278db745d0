/*
 * Unit tests of the encoder. They cover the version chosen for byte and alphanumeric text against
 * capacity tables, mixed-mode segmentation, and the length limit at version 40. They also cover
 * the structure checker on intact and damaged symbols, codewords read back from the module grid
 * against a worked example, and the PNG output, whose chunks are parsed here with zlib.
 * sampleTexts feeds the tests that must hold for any symbol. readCodewords undoes the mask and the
 * placement, and readU32 reads big-endian PNG fields.
 */
#include "qr/qr.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "qr/layout.h"

namespace {

// Texts of every mode mix, used by the tests that must hold for any symbol.
const std::vector<std::string>& sampleTexts() {
    // A function-local static, built on the first call and then shared by reference between the
    // tests.
    static const std::vector<std::string> texts = {
        "http://192.168.1.20:8080",
        "http://localhost",
        "http://localhost:8080",
        "0123456789012345678901234567890123456789",
        "HTTP://EXAMPLE.COM/SHARE/ABC-123",
        "Mixed Case 123456789 with SOME UPPER 42",
        "Gr\xC3\xBC\xC3\x9F"
        "e aus K\xC3\xB6ln \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC",
        std::string(300, 'a') + "/end",
        "a",
        "7",
    };
    return texts;
}

// Version capacities at level M, in characters, from the standard's table.
constexpr int kByteCapacity[] = {0, 14, 26, 42, 62, 84, 106, 122};
// Index 0 is unused so that the index equals the version; only versions 1 to 7 are listed.
constexpr int kAlphanumericCapacity[] = {0, 20, 38, 61, 90, 122, 154, 178};

// First listed version whose capacity holds `length`, or -1 past version 7; for 15 bytes, 14 < 15
// and 26 >= 15 give version 2.
int smallestVersion(const int* capacity, int length) {
    for (int v = 1; v <= 7; ++v) {
        if (capacity[v] >= length) return v;
    }
    return -1;
}

TEST(Encode, ChoosesTheSmallestVersionForUrlsOf10To100Characters) {
    // Up to 100 characters fits version 6 in bytes (106) and version 5 in alphanumerics (122), so
    // -1 is never the expected value.
    for (int length = 10; length <= 100; ++length) {
        // Lower-case URLs take byte mode throughout; upper-case ones fit
        // alphanumeric mode throughout.
        std::string lower = "http://" + std::string(static_cast<std::size_t>(length - 7), 'x');
        std::string upper = "HTTP://" + std::string(static_cast<std::size_t>(length - 7), 'X');
        SCOPED_TRACE(length);
        auto a = qr::Encode(lower);
        auto b = qr::Encode(upper);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->version, smallestVersion(kByteCapacity, length));
        EXPECT_EQ(b->version, smallestVersion(kAlphanumericCapacity, length));
    }
}

TEST(Encode, MixedSegmentsShortenTheData) {
    struct Row {
        std::string text;
        int version;
    } rows[] = {
        // 15 bytes would need version 2; "http" as bytes and the rest as
        // alphanumerics take 44 + 74 = 118 bits, within version 1's 128.
        {"http://10.0.0.1", 1},
        // 27 bytes need version 3; 44 + 140 = 184 bits fit version 2's 224.
        {"http://192.168.100.200:8080", 2},
        {std::string(34, '1'), 1},
        {std::string(35, '1'), 2},
        {std::string(63, '9'), 2},
        {std::string(64, '9'), 3},
    };
    // At version 1 a numeric segment has 4 mode and 10 count bits: 34 digits take 14 + 11*10 + 4 =
    // 128 bits, which is exactly the capacity, and 35 take 14 + 110 + 7 = 131. At version 2, 63
    // nines take 14 + 210 = 224, version 2's capacity, and 64 take 228.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        auto s = qr::Encode(row.text);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->version, row.version);
    }
}

TEST(Segmentize, SplitsWhereModesPayOff) {
    // The second argument is the version, which sets the widths of the count fields that the
    // segment costs depend on.
    auto segs = qr::Segmentize("http://192.168.100.200:8080", 1);
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_EQ(segs[0].mode, qr::Mode::kByte);
    EXPECT_EQ(segs[0].text, "http");
    EXPECT_EQ(segs[1].mode, qr::Mode::kAlphanumeric);
    EXPECT_EQ(segs[1].text, "://192.168.100.200:8080");
    EXPECT_EQ(qr::SegmentBits(segs, 1), 184u);

    // A long run of digits inside alphanumerics gets its own numeric segment.
    segs = qr::Segmentize("ABC12345678901234567890XYZ", 1);
    ASSERT_EQ(segs.size(), 3u);
    EXPECT_EQ(segs[1].mode, qr::Mode::kNumeric);
    EXPECT_EQ(segs[1].text, "12345678901234567890");

    // Non-ASCII bytes only fit byte mode.
    segs = qr::Segmentize("\xC3\xA9", 1);
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_EQ(segs[0].mode, qr::Mode::kByte);
}

// For each mode, the longest text that version 40 holds is encoded and one character more is
// refused with this exact message.
TEST(Encode, FailsForTextBeyondVersion40) {
    struct Row {
        std::string text;
        bool fits;
    } rows[] = {
        {std::string(2331, 'a'), true}, {std::string(2332, 'a'), false},
        {std::string(3391, 'A'), true}, {std::string(3392, 'A'), false},
        {std::string(5596, '5'), true}, {std::string(5597, '5'), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.size());
        auto s = qr::Encode(row.text);
        ASSERT_EQ(s.has_value(), row.fits);
        if (s) {
            EXPECT_EQ(s->version, 40);
        } else {
            EXPECT_EQ(s.error().Message(), "text too long for a qr code");
        }
    }
}

// Each text must give a symbol of side 4 * version + 17 (21 at version 1) that the structure check
// accepts.
TEST(CheckStructure, HoldsForEveryVersionAndSample) {
    std::vector<std::string> texts = sampleTexts();
    // One text reaching each version: the byte capacity grows with the version.
    for (int n = 1; n <= 2331; n += 59)
        texts.push_back(std::string(static_cast<std::size_t>(n), 'q'));
    // Stepping by 59 stops at 2301, so the longest byte text is added to reach version 40 itself.
    texts.push_back(std::string(2331, 'q'));
    for (const auto& text : texts) {
        SCOPED_TRACE(text.size());
        auto s = qr::Encode(text);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->size, 4 * s->version + 17);
        EXPECT_TRUE(qr::CheckStructure(*s));
    }
}

// Flipping any single module in a function area, or changing only the mask number so that it no
// longer matches the stored format bits, must make the check fail.
TEST(CheckStructure, FindsDamage) {
    auto s = qr::Encode(std::string(200, 'z'));  // version 9, with version information
    ASSERT_TRUE(s);
    ASSERT_GE(s->version, 7);
    const int n = s->size;
    struct Row {
        const char* what;
        int x, y;
    } rows[] = {
        {"finder centre", 3, 3},       {"finder separator", n - 8, 2}, {"timing pattern", 10, 6},
        {"dark module", 8, n - 8},     {"format copy 1", 8, 2},        {"format copy 2", n - 3, 8},
        {"version copy 1", 1, n - 10}, {"version copy 2", n - 10, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        qr::Symbol bad = *s;
        // Modules are row-major, so (x, y) lies at y * n + x; XOR with 1 inverts the module.
        bad.modules[static_cast<std::size_t>(row.y) * n + row.x] ^= 1;
        EXPECT_FALSE(qr::CheckStructure(bad));
    }
    qr::Symbol otherMask = *s;
    // Wraps 7 to 0, so the mask always differs.
    otherMask.mask = (s->mask + 1) % 8;
    EXPECT_FALSE(qr::CheckStructure(otherMask));
}

// Reads the codewords back out of a symbol: removes the mask from the data
// modules and walks the two-module columns from the bottom-right corner.
std::vector<int> readCodewords(const qr::Symbol& s) {
    std::vector<std::uint8_t> modules, isFunction;
    // Only the function map is used: it tells which modules hold data for this version.
    qr::DrawFunctionPatterns(s.version, s.mask, modules, isFunction);
    std::vector<int> bits;
    bool up = true;
    // Two-module columns are walked from right to left, alternating upward and downward. At column
    // 6, the vertical timing pattern, the walk moves to 5, so the later pairs are (5,4), (3,2) and
    // (1,0).
    for (int right = s.size - 1; right > 0; right -= 2, up = !up) {
        if (right == 6) right = 5;
        for (int v = 0; v < s.size; ++v) {
            int y = up ? s.size - 1 - v : v;
            // In each row the right module of the pair comes before the left one.
            for (int x : {right, right - 1}) {
                if (isFunction[static_cast<std::size_t>(y) * s.size + x]) continue;
                // The mask of the symbol's mask number, in the standard's
                // i (row), j (column) form.
                int i = y, j = x;
                // The eight mask conditions; XOR with the selected one restores the bit that was
                // placed before masking.
                bool m[8] = {(i + j) % 2 == 0,
                             i % 2 == 0,
                             j % 3 == 0,
                             (i + j) % 3 == 0,
                             (i / 2 + j / 3) % 2 == 0,
                             (i * j) % 2 + (i * j) % 3 == 0,
                             ((i * j) % 2 + (i * j) % 3) % 2 == 0,
                             ((i * j) % 3 + (i + j) % 2) % 2 == 0};
                bits.push_back(s.Dark(x, y) ^ m[s.mask]);
            }
        }
    }
    std::vector<int> codewords;
    // Bits are packed eight at a time, most significant first; a tail of fewer than 8 bits is
    // dropped.
    for (std::size_t k = 0; k + 8 <= bits.size(); k += 8) {
        int c = 0;
        for (std::size_t b = 0; b < 8; ++b) c = c << 1 | bits[k + b];
        codewords.push_back(c);
    }
    return codewords;
}

TEST(Encode, MatchesTheStandardsWorkedExample) {
    // "01234567" at 1-M: one numeric segment, terminator, padding, then the
    // ten error-correction codewords of the worked example.
    auto s = qr::Encode("01234567");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->version, 1);
    EXPECT_TRUE(qr::CheckStructure(*s));
    // 0x10 is numeric mode 0001 followed by the first four count bits. 0x20 ends the count
    // 0000001000 (8 digits) and begins the group 012. The pairs 0xEC 0x11 are the pad codewords.
    const std::vector<int> expected = {0x10, 0x20, 0x0C, 0x56, 0x61, 0x80, 0xEC, 0x11, 0xEC,
                                       0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 165,  36,
                                       212,  193,  237,  54,   199,  135,  44,   85};
    EXPECT_EQ(readCodewords(*s), expected);
}

std::uint32_t readU32(const std::string& b, std::size_t at) {
    // Each char is cast to unsigned char first, so bytes above 0x7F are not sign-extended into the
    // high bits.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

TEST(RenderPNG, WritesAPaletteImageOfTheModules) {
    for (const auto& text : sampleTexts()) {
        SCOPED_TRACE(text);
        auto s = qr::Encode(text);
        ASSERT_TRUE(s);
        auto png = qr::RenderPNG(*s);
        ASSERT_TRUE(png);
        const std::string& b = *png;
        ASSERT_EQ(b.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

        // Walk the chunks, checking each CRC.
        std::vector<std::string> types;
        std::string ihdr, plte, idat;
        // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, 12 bytes besides
        // the data, so the walk ends when fewer than 12 remain.
        for (std::size_t at = 8; at + 12 <= b.size();) {
            std::uint32_t len = readU32(b, at);
            ASSERT_LE(at + 12 + len, b.size());
            std::string type = b.substr(at + 4, 4);
            std::string data = b.substr(at + 8, len);
            // The CRC covers the type and the data (len + 4 bytes) but not the length field.
            uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(b.data() + at + 4), len + 4);
            EXPECT_EQ(readU32(b, at + 8 + len), crc) << type;
            types.push_back(type);
            if (type == "IHDR") ihdr = data;
            if (type == "PLTE") plte = data;
            if (type == "IDAT") idat += data;
            at += 12 + len;
            if (type == "IEND") {
                EXPECT_EQ(at, b.size());
            }
        }
        // Exactly these four chunks, in this order, so the image data arrives in a single IDAT.
        EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
        ASSERT_EQ(ihdr.size(), 13u);
        EXPECT_EQ(readU32(ihdr, 0), 256u);
        EXPECT_EQ(readU32(ihdr, 4), 256u);
        // Bit depth 1 and colour type 3 (palette), then compression, filter and interlace 0.
        EXPECT_EQ(ihdr.substr(8), std::string("\x01\x03\x00\x00\x00", 5));
        // Palette index 0 is white and 1 is black, so a set bit is a dark pixel.
        EXPECT_EQ(plte, std::string("\xff\xff\xff\x00\x00\x00", 6));
        // The zlib header names the highest compression level.
        ASSERT_GE(idat.size(), 2u);
        // The top two bits of the zlib FLG byte are the level field; 3 marks maximum compression.
        EXPECT_EQ(static_cast<unsigned char>(idat[1]) >> 6, 3);

        // Each of the 256 rows is one filter byte plus 256 / 8 = 32 bytes of pixels.
        std::string raw(256 * 33, '\0');
        uLongf rawSize = raw.size();
        ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawSize,
                             reinterpret_cast<const Bytef*>(idat.data()), idat.size()),
                  Z_OK);
        ASSERT_EQ(rawSize, raw.size());
        const int n = s->size + 8;
        int mismatches = 0;
        for (int y = 0; y < 256; ++y) {
            // Filter type 0 on each row means the bytes are the pixels themselves.
            ASSERT_EQ(raw[static_cast<std::size_t>(y) * 33], 0) << "filter byte of row " << y;
            for (int x = 0; x < 256; ++x) {
                bool black = (static_cast<unsigned char>(raw[static_cast<std::size_t>(y) * 33 + 1 +
                                                             static_cast<std::size_t>(x) / 8]) >>
                              (7 - x % 8)) &
                             1;
                // The image spans size + 8 modules, a four-module quiet zone on each side. At
                // version 1, n = 29: x = 36 gives 36 * 29 / 256 - 4 = 0, the first module, while x
                // = 0 gives -4, quiet zone.
                int mx = x * n / 256 - 4, my = y * n / 256 - 4;
                bool dark = mx >= 0 && my >= 0 && mx < s->size && my < s->size && s->Dark(mx, my);
                if (black != dark) ++mismatches;
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(RenderPNG, HonoursSizeAndQuietZone) {
    auto s = qr::Encode("7");
    ASSERT_TRUE(s);
    // "7" gives version 1, 21 modules; with 4 quiet modules on each side that is 29.
    auto png = qr::RenderPNG(*s, 29, 4);  // exactly one pixel per module
    ASSERT_TRUE(png);
    // Width and height sit at offsets 16 and 20: the 8-byte signature, then IHDR's length and
    // type.
    EXPECT_EQ(readU32(*png, 16), 29u);
    EXPECT_EQ(readU32(*png, 20), 29u);
}

}  // namespace
