/*
 * Builds the start-up text. StartLines states the port, any fallback from the requested port, the
 * address list or the lone primary URL, and the announced name, then appends TerminalQR's drawing
 * of the primary URL when encoding succeeds. TerminalQR frames the symbol with the quiet zone and
 * packs two module rows into each text line.
 */
#include "startup.h"

#include "qr/qr.h"

namespace {

constexpr int kQuietZone = 4;
// Black on bright white, then back to the terminal's defaults.
constexpr const char* kAnsiQR = "\x1b[30;107m";
constexpr const char* kAnsiReset = "\x1b[0m";

}  // namespace

base::Result<std::string> TerminalQR(const std::string& text, Colors colors) {
    auto symbol = qr::Encode(text);
    if (!symbol) return std::unexpected(symbol.error());
    // n counts modules per side with the quiet zone on both sides, e.g. a 21-module symbol gives
    // 21 + 8 = 29.
    const int n = symbol->size + 2 * kQuietZone;
    // Shifting by the quiet zone makes any position outside the symbol read as light.
    auto dark = [&](int x, int y) {
        x -= kQuietZone;
        y -= kQuietZone;
        return x >= 0 && y >= 0 && x < symbol->size && y < symbol->size && symbol->Dark(x, y);
    };
    std::string out;
    // Rows go two at a time. With odd n the last line's lower half lies past the edge and is drawn
    // light, e.g. n = 29 gives 15 lines.
    for (int y = 0; y < n; y += 2) {
        if (colors == Colors::kAnsi) out += kAnsiQR;
        for (int x = 0; x < n; ++x) {
            bool upper = dark(x, y), lower = y + 1 < n && dark(x, y + 1);
            out += upper && lower ? "█" : upper ? "▀" : lower ? "▄" : " ";
        }
        if (colors == Colors::kAnsi) out += kAnsiReset;
        out += "\n";
    }
    return out;
}

std::string StartLines(const StartReport& report, Colors colors) {
    std::string out = "ZENT Share File is serving on port " + std::to_string(report.port) + ".\n";
    if (!report.fallbackReason.empty()) {
        out += "Port " + std::to_string(report.requestedPort) + " could not be used (" +
               report.fallbackReason + "), so it serves on port " + std::to_string(report.port) +
               " instead.\n";
    }
    if (report.urls.empty()) {
        out += "No network address found: only this PC can open " + report.primaryURL + "\n";
    } else {
        out += "Open this address on a phone or another computer of the network:\n";
        for (const std::string& url : report.urls) out += "  " + url + "\n";
    }
    if (!report.localURL.empty()) out += "Or by name: " + report.localURL + "\n";
    // A URL the encoder rejects just leaves the code out; the text before it is still returned.
    if (auto code = TerminalQR(report.primaryURL, colors)) {
        out += "Or scan this code with a phone to open " + report.primaryURL + ":\n" + *code;
    }
    return out;
}
