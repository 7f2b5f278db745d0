/*
 * Fetches the QR code, checks the PNG's header, size and two-entry palette byte by byte, then
 * writes it to the temporary folder and has the zbarimg program decode it, expecting the
 * server_url that /api/status reports.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "server/test_fixture.h"

namespace server {
namespace {

// Reads four bytes at at as a big-endian number, the byte order PNG uses for lengths and
// dimensions; at + 3 must lie inside s.
uint32_t be32(const std::string& s, size_t at) {
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
           (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

class QRCodeTest : public ServerTest {};

TEST_F(QRCodeTest, DecodesToTheStatusURL) {
    auto r = Get("/api/qrcode?t=1");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "image/png");
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));
    const std::string& png = r.body;
    ASSERT_GT(png.size(), 60u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(png, 16), 256u);
    EXPECT_EQ(be32(png, 20), 256u);
    EXPECT_EQ(png[25], 3);  // palette colour type
    auto plte = png.find("PLTE");
    ASSERT_NE(plte, std::string::npos);
    // A chunk's length precedes its type: 6 bytes are two RGB entries.
    EXPECT_EQ(be32(png, plte - 4), 6u);  // two entries
    EXPECT_EQ(png.substr(plte + 4, 6), std::string("\xff\xff\xff\x00\x00\x00", 6));

    auto status = base::json::DecodeFirst(Get("/api/status").body);
    ASSERT_TRUE(status);
    std::string file = files.str() + "/qr.png";
    std::ofstream(file, std::ios::binary) << png;
    FILE* zbar = popen(("zbarimg --raw -q " + file + " 2>/dev/null").c_str(), "r");
    ASSERT_NE(zbar, nullptr);
    std::string decoded;
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, zbar)) decoded.append(buf, n);
    pclose(zbar);
    while (!decoded.empty() && decoded.back() == '\n') decoded.pop_back();
    EXPECT_EQ(decoded, (*status)["server_url"].get<std::string>());
}

}  // namespace
}  // namespace server
