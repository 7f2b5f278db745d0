/*
 * Tests the start-up text. readBack turns TerminalQR output back into module rows, reading a space
 * as one byte and any other character as three. This lets the first test compare every module with
 * qr::Encode's symbol inside a four-module light frame, for URLs of three lengths. The other tests
 * check that ANSI mode wraps every line in the colour codes, and that StartLines orders port,
 * fallback, addresses, name and code as expected.
 */
#include "startup.h"

#include <gtest/gtest.h>

#include <sstream>

#include "qr/qr.h"

namespace {

// Reads half-block lines back into rows of modules (true: dark).
std::vector<std::vector<bool>> readBack(const std::string& blocks) {
    std::vector<std::vector<bool>> rows;
    std::istringstream in(blocks);
    for (std::string line; std::getline(in, line);) {
        std::vector<bool> upper, lower;
        for (std::size_t i = 0; i < line.size();) {
            if (line[i] == ' ') {
                upper.push_back(false);
                lower.push_back(false);
                ++i;
                continue;
            }
            // Block characters take three bytes in UTF-8; any three bytes that are none of the
            // three blocks read as two light modules.
            std::string_view ch = std::string_view(line).substr(i, 3);
            upper.push_back(ch == "█" || ch == "▀");
            lower.push_back(ch == "█" || ch == "▄");
            i += 3;
        }
        // Each text line yields two module rows, so the row count is always even.
        rows.push_back(upper);
        rows.push_back(lower);
    }
    return rows;
}

TEST(TerminalQR, HalfBlocksReadBackToTheSymbolInItsQuietZone) {
    for (std::string text : {"http://192.168.1.20:8080", "http://localhost",
                             "http://10.200.300.400:65535/with/a/longer/path/for/version/5"}) {
        SCOPED_TRACE(text);
        auto symbol = qr::Encode(text);
        ASSERT_TRUE(symbol);
        auto blocks = TerminalQR(text, Colors::kNone);
        ASSERT_TRUE(blocks);
        auto rows = readBack(*blocks);
        // 8 is the quiet zone of four modules on each side.
        const int n = symbol->size + 8;
        // An odd number of module rows leaves a light half row at the bottom.
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(n + n % 2));
        for (int y = 0; y < n; ++y) {
            ASSERT_EQ(rows[y].size(), static_cast<std::size_t>(n)) << "row " << y;
            for (int x = 0; x < n; ++x) {
                // Positions in the quiet zone must be light; inside, the module must match the
                // symbol shifted by four.
                bool inside = x >= 4 && y >= 4 && x < n - 4 && y < n - 4;
                EXPECT_EQ(rows[y][x], inside && symbol->Dark(x - 4, y - 4)) << x << "," << y;
            }
        }
    }
}

TEST(TerminalQR, AnsiColoursPaintEachLineBlackOnWhite) {
    auto blocks = TerminalQR("http://h", Colors::kAnsi);
    ASSERT_TRUE(blocks);
    std::istringstream in(*blocks);
    for (std::string line; std::getline(in, line);) {
        // Only the start and end of each line are checked; the blocks between them are covered by
        // the test above.
        EXPECT_TRUE(line.starts_with("\x1b[30;107m")) << line;
        EXPECT_TRUE(line.ends_with("\x1b[0m")) << line;
    }
}

TEST(StartLines, NamePortEveryAddressAndTheFallback) {
    StartReport report{.port = 8080,
                       .requestedPort = 80,
                       .fallbackReason = "listen tcp :80: bind: Permission denied",
                       .primaryURL = "http://192.168.1.20:8080",
                       .urls = {"http://192.168.1.20:8080", "http://10.8.0.2:8080"},
                       .localURL = ""};
    std::string text = StartLines(report, Colors::kNone);
    EXPECT_TRUE(text.starts_with(
        "ZENT Share File is serving on port 8080.\n"
        "Port 80 could not be used (listen tcp :80: bind: Permission denied), so it serves on "
        "port 8080 instead.\n"
        "Open this address on a phone or another computer of the network:\n"
        "  http://192.168.1.20:8080\n"
        "  http://10.8.0.2:8080\n"
        "Or scan this code with a phone to open http://192.168.1.20:8080:\n"))
        << text;
    // The code comes last, with nothing after it, and is drawn from primaryURL.
    EXPECT_TRUE(text.ends_with(*TerminalQR(report.primaryURL, Colors::kNone)));
    // The announced name follows the addresses; the code stays the address's.
    report.localURL = "http://pc.local:8080";
    text = StartLines(report, Colors::kNone);
    EXPECT_NE(text.find("  http://10.8.0.2:8080\n"
                        "Or by name: http://pc.local:8080\n"
                        "Or scan this code with a phone to open http://192.168.1.20:8080:\n"),
              std::string::npos)
        << text;
    // Clearing localURL keeps the "Or by name" line out of the last case.
    report.localURL.clear();

    report.fallbackReason.clear();
    report.port = 80;
    report.urls.clear();
    // With no URLs the line about the lone primaryURL replaces the address list, and the empty
    // reason drops the fallback line; the code still follows.
    report.primaryURL = "http://localhost";
    text = StartLines(report, Colors::kNone);
    EXPECT_TRUE(
        text.starts_with("ZENT Share File is serving on port 80.\n"
                         "No network address found: only this PC can open "
                         "http://localhost\n"
                         "Or scan"))
        << text;
}

}  // namespace
