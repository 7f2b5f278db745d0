/*
 * Parses the command line into Options, or into an Exit carrying help or an error with the option
 * list. Parse walks the arguments left to right, looks each name up in the option table, takes a
 * value after "=" or from the next argument, and passes it to Store, with integers read by
 * ParseInt. The table also drives Usage, but Store needs its own line for a new option or the
 * value is dropped.
 */
#include "cli.h"

#include <algorithm>
#include <limits>

namespace cli {
namespace {

// kList is a text option that may be given several times; each value is kept.
enum class Kind { kText, kFlag, kInt, kList };

// One option as the parser and the option list see it; the name is given without dashes and
// matched exactly, case included.
struct OptionDef {
    std::string_view name;
    Kind kind;
    std::string_view value;  // the value's placeholder in the option list
    std::string_view usage;  // states the default where there is one
};

// In the order the option list shows them: what a user needs first, first.
constexpr OptionDef kOptionDefs[] = {
    {"share", Kind::kText, "PATH", "Path of file or folder to share"},
    {"unshare", Kind::kText, "PATH", "Path of file or folder to unshare"},
    {"port", Kind::kInt, "N", "Port for web server (default 80)"},
    {"pin", Kind::kText, "PIN", "Set access PIN protection"},
    {"allow-host", Kind::kList, "NAME",
     "allow this host name in requests (repeatable; for a VPN or reverse-proxy name)"},
    {"max-connections", Kind::kInt, "N", "Connections served at once (default 1000)"},
    {"max-client-connections", Kind::kInt, "N",
     "Connections one address may hold open (default: an eighth of max-connections; the "
     "addresses of one IPv6 /64 together four times that)"},
    {"no-tray", Kind::kFlag, "", "Run server without system tray"},
    {"no-hide", Kind::kFlag, "", "Show console window on startup (Windows)"},
    {"install-context-menu", Kind::kFlag, "", "Install Windows Explorer right-click context menu"},
    {"uninstall-context-menu", Kind::kFlag, "",
     "Uninstall Windows Explorer right-click context menu"},
    {"foreground", Kind::kFlag, "", "Run in foreground, do not daemonize (Linux)"},
    {"daemon", Kind::kFlag, "", "Run as background daemon (Linux)"},
};

// Only these spellings count, so "yes" or "on" fail; out is left untouched when false is returned.
bool ParseBool(std::string_view s, bool& out) {
    static constexpr std::string_view kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
    static constexpr std::string_view kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
    if (std::find(std::begin(kTrue), std::end(kTrue), s) != std::end(kTrue)) {
        out = true;
        return true;
    }
    if (std::find(std::begin(kFalse), std::end(kFalse), s) != std::end(kFalse)) {
        out = false;
        return true;
    }
    return false;
}

enum class IntError { kNone, kSyntax, kRange };

// Setting bit 0x20 lowercases ASCII letters and leaves digits as they are; other characters change
// but never land on a letter.
char Lower(char c) { return static_cast<char>(c | 0x20); }

// Underscores may only separate digits (a base prefix counts as a digit).
bool UnderscoreOK(std::string_view s) {
    // saw holds the class of the last character: '^' at the start, '0' after a digit, '_' after an
    // underscore, '!' otherwise; "1__0" fails at the second underscore and "1_" at the end.
    char saw = '^';
    size_t i = 0;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    bool hex = false;
    // A base prefix counts as a digit, so "0x_1F" passes; only hexadecimal letters need accepting
    // here, since ParseInt has already refused letters beyond the base.
    if (s.size() >= 2 && s[0] == '0' &&
        (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
        i = 2;
        saw = '0';
        hex = Lower(s[1]) == 'x';
    }
    for (; i < s.size(); ++i) {
        if ((s[i] >= '0' && s[i] <= '9') || (hex && Lower(s[i]) >= 'a' && Lower(s[i]) <= 'f')) {
            saw = '0';
        } else if (s[i] == '_') {
            if (saw != '0') return false;
            saw = '_';
        } else {
            if (saw == '_') return false;
            saw = '!';
        }
    }
    return saw != '_';
}

// An integer as the usual flag parsers read it: an optional sign, then
// decimal, "0x" hexadecimal, "0o" or leading-"0" octal, or "0b" binary, with
// underscores allowed between digits.
IntError ParseInt(std::string_view s0, int64_t& out) {
    std::string_view s = s0;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return IntError::kSyntax;
    int base = 10;
    // A leading zero picks the base: "0x1F90" is 8080, "017" is octal 15, and "0" alone is octal
    // with no digits left, giving zero; "0x" is too short for a prefix, so it is read as octal "x"
    // and fails.
    if (s[0] == '0') {
        char p = s.size() >= 3 ? Lower(s[1]) : '\0';
        base = p == 'b' ? 2 : p == 'x' ? 16 : 8;
        s.remove_prefix(p == 'b' || p == 'o' || p == 'x' ? 2 : 1);
    }
    uint64_t value = 0;
    bool underscores = false;
    for (char c : s) {
        if (c == '_') {
            underscores = true;
            continue;
        }
        // 99 exceeds every base, so any character that is neither digit nor letter is a syntax
        // error.
        int d = 99;
        if (c >= '0' && c <= '9') d = c - '0';
        if (Lower(c) >= 'a' && Lower(c) <= 'z') d = Lower(c) - 'a' + 10;
        if (d >= base) return IntError::kSyntax;
        // Checked before multiplying, so value * base + d never wraps past uint64 and overflow
        // comes back as kRange.
        if (value > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / base) {
            return IntError::kRange;
        }
        value = value * base + static_cast<uint64_t>(d);
    }
    if (underscores && !UnderscoreOK(s0)) return IntError::kSyntax;
    // A negative value may reach 2^63, the magnitude of INT64_MIN; 0 - 2^63 wraps to 2^63 in
    // uint64, which converts to INT64_MIN.
    const uint64_t limit = negative ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
    if (value > limit) return IntError::kRange;
    out = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
    return IntError::kNone;
}

// Every parse error exits with status 2, printing its message followed by the full option list on
// stderr.
Exit Failure(std::string_view program, std::string message) {
    return Exit{2, message + "\n" + Usage(program), Stream::kStderr};
}

// Only defined names reach here; allow-host appends, while every other option overwrites, so its
// last occurrence wins.
void Store(Options& o, std::string_view name, const std::string& text, bool flag, int64_t n) {
    if (name == "share") o.share = text;
    if (name == "unshare") o.unshare = text;
    if (name == "pin") o.pin = text;
    if (name == "allow-host") o.allowHosts.push_back(text);
    if (name == "port") o.port = n;
    if (name == "max-connections") o.maxConnections = n;
    if (name == "max-client-connections") o.maxClientConnections = n;
    if (name == "install-context-menu") o.installContextMenu = flag;
    if (name == "uninstall-context-menu") o.uninstallContextMenu = flag;
    if (name == "no-tray") o.noTray = flag;
    if (name == "no-hide") o.noHide = flag;
    if (name == "foreground") o.foreground = flag;
    if (name == "daemon") o.daemon = flag;
}

}  // namespace

std::string Usage(std::string_view program) {
    constexpr std::size_t kUsageColumn = 29;
    std::string out = "Usage: " + std::string(program) + " [options]\n\n";
    for (const OptionDef& s : kOptionDefs) {
        std::string left = "  --" + std::string(s.name);
        if (!s.value.empty()) left += " " + std::string(s.value);
        // Pads the left column to 29 characters, or two spaces past its length if longer: "
        // --share PATH" (14) and "  --uninstall-context-menu" (26) pad to 29, "
        // --max-client-connections N" (28) to 30.
        left.resize(std::max(left.size() + 2, kUsageColumn), ' ');
        out += left + std::string(s.usage) + "\n";
    }
    out +=
        "  -h, --help                 list the options\n"
        "\n"
        "Options take one or two dashes; a value follows after \"=\" or as the next argument.\n";
    return out;
}

std::variant<Options, Exit> Parse(std::string_view program, std::span<const std::string> args) {
    Options o;
    size_t i = 0;
    while (i < args.size()) {
        const std::string& arg = args[i];
        // An argument shorter than two characters or not starting with a dash ends the options and
        // stays in rest, so "-" alone is positional.
        if (arg.size() < 2 || arg[0] != '-') break;  // first non-option ("-" included)
        size_t dashes = 1;
        if (arg[1] == '-') {
            dashes = 2;
            if (arg.size() == 2) {  // "--" ends the options
                ++i;
                break;
            }
        }
        std::string_view name = std::string_view(arg).substr(dashes);
        // Refuses names starting with a third dash or with "=", as in "---share=x" or "-=x".
        if (name.empty() || name[0] == '-' || name[0] == '=') {
            return Failure(program, "bad flag syntax: " + arg);
        }
        ++i;
        bool hasValue = false;
        std::string value;
        // Splits at the first "=", so "--share=a=b" gives "a=b" and "--share=" an empty value.
        if (size_t eq = name.find('='); eq != std::string_view::npos) {
            value = std::string(name.substr(eq + 1));
            name = name.substr(0, eq);
            hasValue = true;
        }
        auto def = std::find_if(std::begin(kOptionDefs), std::end(kOptionDefs),
                                [&](const OptionDef& s) { return s.name == name; });
        if (def == std::end(kOptionDefs)) {
            // Help counts only when no option has that name, and ends parsing at once, so later
            // arguments are never checked and earlier ones are dropped.
            if (name == "help" || name == "h") return Exit{0, Usage(program), Stream::kStdout};
            return Failure(program, "flag provided but not defined: -" + std::string(name));
        }
        // A flag never takes the next argument: "--no-tray true" leaves "true" as the first
        // positional argument.
        if (def->kind == Kind::kFlag) {
            bool flag = true;
            if (hasValue && !ParseBool(value, flag)) {
                return Failure(program, "invalid boolean value \"" + value + "\" for -" +
                                            std::string(name) + ": parse error");
            }
            Store(o, name, {}, flag, 0);
            continue;
        }
        if (!hasValue) {
            if (i >= args.size()) {
                return Failure(program, "flag needs an argument: -" + std::string(name));
            }
            // The next argument is taken whatever it looks like, so "-unshare -x" unshares "-x".
            value = args[i++];
        }
        int64_t n = 0;
        if (def->kind == Kind::kInt) {
            switch (ParseInt(value, n)) {
                case IntError::kNone:
                    break;
                case IntError::kSyntax:
                    return Failure(program, "invalid value \"" + value + "\" for flag -" +
                                                std::string(name) + ": parse error");
                case IntError::kRange:
                    return Failure(program, "invalid value \"" + value + "\" for flag -" +
                                                std::string(name) + ": value out of range");
            }
        }
        Store(o, name, value, false, n);
    }
    // Arguments from the stopping point on are kept unparsed; a "--" that stopped parsing is not
    // among them.
    o.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return o;
}

}  // namespace cli
