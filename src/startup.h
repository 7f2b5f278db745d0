#pragma once

// What a serving instance prints when it starts where someone can read it (a
// terminal, or always with no-tray): the port, every address to open, and the
// primary one as a QR code for a phone.

#include <string>
#include <vector>

#include "base/error.h"

struct StartReport {
    int port = 0;                // the bound port
    int requestedPort = 0;       // the first port tried
    std::string fallbackReason;  // why requestedPort was not used; "" when it was
    std::string primaryURL;
    std::vector<std::string> urls;  // one per local address, primary first
    std::string localURL;           // the announced name ("http://pc.local:8080"); "" for none
};

enum class Colors { kNone, kAnsi };

// The start-up lines, each ending in a line feed. With kAnsi the QR code is
// drawn black on white whatever the terminal's own colours, so a phone can
// read it on a dark theme too.
std::string StartLines(const StartReport& report, Colors colors);

// `text` as a QR code of half-block characters: each character shows two
// modules above each other ("█" both dark, "▀" upper, "▄" lower, " " none),
// with the standard quiet zone of four light modules around the symbol.
base::Result<std::string> TerminalQR(const std::string& text, Colors colors);
