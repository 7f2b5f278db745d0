/*
 * Turns a title and message into a Windows toast in pure steps. escapePS makes the text safe,
 * toastXML builds the template, toastScript embeds it in a PowerShell script, and toastArguments
 * gives the argument list. QuoteWindowsArg and WindowsCommandLine join such arguments into one
 * command line that CommandLineToArgvW splits back unchanged.
 */
#include "winregistry/toast.h"

#include "base/text.h"

namespace winregistry {

void ShowNotification(std::string_view title, std::string_view message) {
    SystemNotifier().Show(title, message);
}

std::string escapePS(std::string_view text) {
    // Repairing the UTF-8 first means the byte checks below always see whole sequences; a bad byte
    // is already EF BF BD and passes through.
    std::string valid = base::ToValidUtf8(text);
    std::string out;
    out.reserve(valid.size() + 16);
    for (std::size_t i = 0; i < valid.size(); ++i) {
        char c = valid[i];
        // Each case's continue moves on to the next byte, so an ampersand produced here is never
        // looked at again: "&amp;" becomes "&amp;amp;".
        switch (c) {
            case '"':
                out += "&quot;";
                continue;
            case '&':
                out += "&amp;";
                continue;
            case '\'':
                out += "''";
                continue;
            case '<':
                out += "&lt;";
                continue;
            case '>':
                out += "&gt;";
                continue;
            default:
                break;
        }
        // U+2018..U+201B (E2 80 98..9B): PowerShell ends a single-quoted
        // string at these too, so they are doubled like the apostrophe.
        if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < valid.size() &&
            static_cast<unsigned char>(valid[i + 1]) == 0x80) {
            auto third = static_cast<unsigned char>(valid[i + 2]);
            if (third >= 0x98 && third <= 0x9B) {
                // Example: U+2019 (E2 80 99) is appended twice and i skips its two continuation
                // bytes, while U+201C (third byte 9C) is copied byte by byte.
                std::string_view quote(valid.data() + i, 3);
                out += quote;
                out += quote;
                i += 2;
                continue;
            }
        }
        out += c;
    }
    return out;
}

std::string toastXML(std::string_view escapedTitle, std::string_view escapedMessage) {
    std::string xml = "<toast>\n";
    xml += "    <visual>\n";
    xml += "        <binding template=\"ToastGeneric\">\n";
    xml += "            <text>" + std::string(escapedTitle) + "</text>\n";
    xml += "            <text>" + std::string(escapedMessage) + "</text>\n";
    xml += "        </binding>\n";
    xml += "    </visual>\n";
    xml += "</toast>";
    return xml;
}

std::string toastScript(std::string_view title, std::string_view message) {
    // The XML sits in a single-quoted literal, in which PowerShell expands
    // nothing; escapePS has doubled every quote that could end it.
    return "\n"
           "[Windows.UI.Notifications.ToastNotificationManager, Windows.UI.Notifications, "
           "ContentType = WindowsRuntime] | Out-Null\n"
           "[Windows.Data.Xml.Dom.XmlDocument, Windows.Data.Xml.Dom.XmlDocument, "
           "ContentType = WindowsRuntime] | Out-Null\n"
           "$template = '" +
           toastXML(escapePS(title), escapePS(message)) +
           "'\n"
           "$xml = New-Object Windows.Data.Xml.Dom.XmlDocument\n"
           "$xml.LoadXml($template)\n"
           "$toast = [Windows.UI.Notifications.ToastNotification]::new($xml)\n"
           "[Windows.UI.Notifications.ToastNotificationManager]::CreateToastNotifier('ZENT Share "
           "File').Show($toast)\n";
}

std::vector<std::string> toastArguments(std::string_view title, std::string_view message) {
    // The whole script, line breaks and quotes included, is the single argument after -Command;
    // quoting must keep it as one.
    return {"-NoProfile", "-WindowStyle", "Hidden", "-Command", toastScript(title, message)};
}

std::string QuoteWindowsArg(std::string_view arg) {
    // Without these characters the argument is returned as is, backslashes included, since
    // backslashes only escape when a double quote follows.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(arg);
    }
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Backslashes are held back until the next character decides their count: n before a
            // quote become 2n+1, so two and a quote become five and the quote.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

std::string WindowsCommandLine(std::string_view program, const std::vector<std::string>& args) {
    std::string line = QuoteWindowsArg(program);
    for (const std::string& arg : args) line += " " + QuoteWindowsArg(arg);
    return line;
}

}  // namespace winregistry
