// Round trips through independent readers: zbarimg decodes the PNG, Python's
// zlib reads its pixels back.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "qr/qr.h"
#include "testing/temp_dir.h"

namespace {

// Runs a shell command and returns everything it wrote to stdout; if popen fails the result is
// empty, so a missing tool shows up as a failed comparison.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// zbarimg's text for the image (QR codes only: stray 1-D barcode finds in
// large symbols are not ours), without the line feed it adds.
std::string decode(const testing_support::TempDir& dir, const std::string& png) {
    // The file name is fixed, so each decode overwrites the previous image.
    auto path = dir.Write("code.png", png);
    std::string out =
        run("zbarimg --raw -q -Sdisable -Sqrcode.enable '" + path.string() + "' 2>/dev/null");
    // Strips only one trailing line feed, so line feeds inside the decoded text stay.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The texts mix the numeric, alphanumeric and byte modes, including UTF-8 and a URL of over 250
// characters; a failure reports the version and mask used.
TEST(QrRoundTrip, ZbarDecodesTheTextExactly) {
    testing_support::TempDir dir;
    const std::vector<std::string> texts = {
        "http://192.168.1.20:8080",
        "http://localhost",
        "http://localhost:8080",
        "http://10.0.0.1",
        "http://169.254.12.34:49152",
        "31415926535897932384626433832795028841971693993751",
        "HTTP://EXAMPLE.COM/SHARE/ABC-123 $%*+-./:",
        "Mixed Case 123456789 with SOME UPPER and 2718281828459045",
        "Gr\xC3\xBC\xC3\x9F"
        "e aus K\xC3\xB6ln, \xE2\x82\xAC 5, \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
        "http://192.168.1.20:8080/api/browse?share_id=0123456789abcdef&subpath=" +
            std::string(220, 'p') + "/END",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        auto s = qr::Encode(text);
        ASSERT_TRUE(s);
        auto png = qr::RenderPNG(*s);
        ASSERT_TRUE(png);
        EXPECT_EQ(decode(dir, *png), text) << "version " << s->version << ", mask " << s->mask;
    }
}

TEST(QrRoundTrip, EveryVersionDecodes) {
    testing_support::TempDir dir;
    // The byte capacity of each version at level M, so the text fills it.
    int previous = 0;
    for (int length = 1; length <= 2331; ++length) {
        std::string text;
        // Since 7 and 26 are coprime, the index runs through all 26 lower-case letters, giving
        // text that takes byte mode.
        for (int i = 0; i < length; ++i) text.push_back("abcdefghijklmnopqrstuvwxyz"[(i * 7) % 26]);
        auto s = qr::Encode(text);
        ASSERT_TRUE(s);
        // Only the first length that reaches a new version is rendered and decoded.
        if (s->version == previous) continue;
        previous = s->version;
        SCOPED_TRACE(s->version);
        // Three pixels per module so that the large versions stay readable.
        auto png = qr::RenderPNG(*s, 3 * (s->size + 8));
        ASSERT_TRUE(png);
        EXPECT_EQ(decode(dir, *png), text);
        // Jump near the next version's start.
        length = std::max(length, static_cast<int>(qr::DataCapacityBits(s->version) / 8) - 4);
    }
    // The final symbol checked must be version 40.
    EXPECT_EQ(previous, 40);
}

// The Python script checks the signature and each chunk's CRC, joins chunks of the same type and
// decompresses IDAT. It then prints the header fields and the palette, followed by each row as 0/1
// pixels, asserting filter byte 0.
TEST(QrRoundTrip, PythonReadsTheImage) {
    testing_support::TempDir dir;
    auto s = qr::Encode("http://192.168.1.20:8080");
    ASSERT_TRUE(s);
    auto png = qr::RenderPNG(*s);
    ASSERT_TRUE(png);
    auto path = dir.Write("code.png", *png);
    auto script = dir.Write("read.py", R"(
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n'
at, chunks = 8, {}
while at < len(data):
    n, = struct.unpack('>I', data[at:at + 4])
    kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + n]
    assert struct.unpack('>I', data[at + 8 + n:at + 12 + n])[0] == zlib.crc32(kind + body)
    chunks[kind] = chunks.get(kind, b'') + body
    at += 12 + n
w, h, depth, ctype, comp, filt, inter = struct.unpack('>IIBBBBB', chunks[b'IHDR'])
print(w, h, depth, ctype, chunks[b'PLTE'].hex())
raw = zlib.decompress(chunks[b'IDAT'])
stride = (w * depth + 7) // 8 + 1
for y in range(h):
    row = raw[y * stride:(y + 1) * stride]
    assert row[0] == 0
    print(''.join(str((row[1 + x // 8] >> (7 - x % 8)) & 1) for x in range(w)))
)");
    std::string out = run("python3 '" + script.string() + "' '" + path.string() + "'");
    // 256 by 256 pixels, bit depth 1, colour type 3 (palette), with palette entries white and then
    // black.
    std::string expected = "256 256 1 3 ffffff000000\n";
    const int n = s->size + 8;
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            // The same pixel-to-module mapping as the renderer's: at version 1, n = 29, and x = 36
            // gives 36 * 29 / 256 - 4 = 0, the first module.
            int mx = x * n / 256 - 4, my = y * n / 256 - 4;
            bool dark = mx >= 0 && my >= 0 && mx < s->size && my < s->size && s->Dark(mx, my);
            expected.push_back(dark ? '1' : '0');
        }
        expected.push_back('\n');
    }
    EXPECT_EQ(out, expected);
}

}  // namespace
