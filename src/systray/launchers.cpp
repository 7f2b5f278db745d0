/*
 * Builds a PowerShell Set-Clipboard command that carries the text as a single-quoted literal,
 * doubling each quote character so that it stays inside the literal.
 */
#include "systray/launchers.h"

namespace systray {

std::string clipboardCommand(std::string_view text) {
    std::string out = "Set-Clipboard -Value '";
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // The apostrophe is doubled, e.g. it's becomes it''s.
        if (c == '\'') {
            out += "''";
            continue;
        }
        // 0xE2 0x80 followed by 0x98 to 0x9B are the UTF-8 forms of U+2018 to U+201B. Each such
        // sequence is copied twice whole and skipped, so no byte of it is split.
        if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) == 0x80) {
            auto third = static_cast<unsigned char>(text[i + 2]);
            if (third >= 0x98 && third <= 0x9B) {
                std::string_view quote = text.substr(i, 3);
                out += quote;
                out += quote;
                i += 2;
                continue;
            }
        }
        out += c;
    }
    return out + "'";
}

}  // namespace systray
