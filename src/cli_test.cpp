/*
 * Table-driven tests of Parse and Usage: accepted command lines are compared field by field with
 * expected Options, rejected ones are checked for status 2, stderr and exact message, help is
 * tried in several spellings, and the option list is checked line by line.
 */
#include "cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cli {
namespace {

// Defaults match those of Options, so each row names only the fields it expects to change, through
// designated initializers that must keep the declaration order.
struct Expect {
    std::string share{}, unshare{}, pin{};
    int64_t port = 80;
    bool install = false, uninstall = false, noTray = false, noHide = false, foreground = false,
         daemon = false;
    std::vector<std::string> rest{};
    std::vector<std::string> allowHosts{};
};

TEST(Parse, AcceptsOptionSyntax) {
    struct Row {
        std::vector<std::string> args;
        Expect want;
    };
    // Rows cover edge cases of the rules: "--port=-5" and "99999" pass because Parse puts no bound
    // on the port, "017" is octal 15, a "true" after a flag lands in rest, and a lone "-" stops
    // parsing.
    const Row rows[] = {
        {{}, {}},
        {{"--share", "D:\\Photos"}, {.share = "D:\\Photos"}},
        {{"-share=D:\\Photos"}, {.share = "D:\\Photos"}},
        {{"--share=a=b"}, {.share = "a=b"}},
        {{"--share="}, {.share = ""}},
        {{"-unshare", "-x"}, {.unshare = "-x"}},  // a value may begin with a dash
        {{"--pin", " 12 "}, {.pin = " 12 "}},
        {{"-port", "8080"}, {.port = 8080}},
        {{"--port=0"}, {.port = 0}},
        {{"--port=-5"}, {.port = -5}},
        {{"--port=0x1F90"}, {.port = 8080}},
        {{"--port=017"}, {.port = 15}},
        {{"--port=1_000"}, {.port = 1000}},
        {{"--port=99999"}, {.port = 99999}},
        {{"--no-tray"}, {.noTray = true}},
        {{"-no-tray=false"}, {.noTray = false}},
        {{"-no-hide=T", "-foreground=1", "--daemon=TRUE"},
         {.noHide = true, .foreground = true, .daemon = true}},
        {{"--install-context-menu", "--uninstall-context-menu"},
         {.install = true, .uninstall = true}},
        {{"--no-tray", "true"}, {.noTray = true, .rest = {"true"}}},  // flags take no next argument
        {{"--share", "a", "extra", "--pin", "1"}, {.share = "a", .rest = {"extra", "--pin", "1"}}},
        {{"--", "--pin", "1"}, {.rest = {"--pin", "1"}}},
        {{"-", "--pin", "1"}, {.rest = {"-", "--pin", "1"}}},
        {{"--share", "a", "--share", "b"}, {.share = "b"}},  // the last one counts
        {{"--allow-host", "nas.vpn", "-allow-host=files.example.org", "--allow-host="},
         {.allowHosts = {"nas.vpn", "files.example.org", ""}}},  // repeatable, in order
    };
    for (const Row& row : rows) {
        std::string trace;
        // Brackets make empty and space-padded arguments visible in the trace, as "[--pin] [ 12 ]
        // ".
        for (const auto& a : row.args) trace += "[" + a + "] ";
        SCOPED_TRACE(trace);
        auto got = Parse("zent-share", row.args);
        // The streamed message is built only when the assertion fails, so std::get<Exit> runs only
        // when Parse did return an Exit, and shows its text.
        ASSERT_TRUE(std::holds_alternative<Options>(got)) << std::get<Exit>(got).text;
        const Options& o = std::get<Options>(got);
        EXPECT_EQ(o.share, row.want.share);
        EXPECT_EQ(o.unshare, row.want.unshare);
        EXPECT_EQ(o.pin, row.want.pin);
        EXPECT_EQ(o.port, row.want.port);
        EXPECT_EQ(o.installContextMenu, row.want.install);
        EXPECT_EQ(o.uninstallContextMenu, row.want.uninstall);
        EXPECT_EQ(o.noTray, row.want.noTray);
        EXPECT_EQ(o.noHide, row.want.noHide);
        EXPECT_EQ(o.foreground, row.want.foreground);
        EXPECT_EQ(o.daemon, row.want.daemon);
        EXPECT_EQ(o.rest, row.want.rest);
        EXPECT_EQ(o.allowHosts, row.want.allowHosts);
    }
}

TEST(Parse, RejectsBadCommandLinesWithStatus2) {
    struct Row {
        std::vector<std::string> args;
        std::string message;
    };
    // "8o" fails as syntax because 'o' counts as digit 24, too big for base 10; twenty nines
    // exceed uint64 and so fail as out of range.
    const Row rows[] = {
        {{"--bogus"}, "flag provided but not defined: -bogus"},
        {{"-Share", "x"}, "flag provided but not defined: -Share"},
        {{"--port=abc"}, "invalid value \"abc\" for flag -port: parse error"},
        {{"--port", "8o"}, "invalid value \"8o\" for flag -port: parse error"},
        {{"--port=1__0"}, "invalid value \"1__0\" for flag -port: parse error"},
        {{"--port="}, "invalid value \"\" for flag -port: parse error"},
        {{"--port=99999999999999999999"},
         "invalid value \"99999999999999999999\" for flag -port: value out of range"},
        {{"--no-tray=yes"}, "invalid boolean value \"yes\" for -no-tray: parse error"},
        {{"--share"}, "flag needs an argument: -share"},
        {{"--allow-host"}, "flag needs an argument: -allow-host"},
        {{"---share=x"}, "bad flag syntax: ---share=x"},
        {{"-=x"}, "bad flag syntax: -=x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        auto got = Parse("zent-share", row.args);
        // Every rejection must come back as an Exit, never as partly filled Options.
        ASSERT_TRUE(std::holds_alternative<Exit>(got));
        const Exit& e = std::get<Exit>(got);
        EXPECT_EQ(e.status, 2);
        EXPECT_EQ(e.stream, Stream::kStderr);
        // The whole text must match: the message, a newline, then the full option list.
        EXPECT_EQ(e.text, row.message + "\n" + Usage("zent-share"));
    }
}

TEST(Parse, HelpPrintsTheOptionListAndExits0) {
    // Help wins over the undefined flag after it, which is never reached, and the value in
    // "--help=1" is ignored.
    for (std::string arg : {"-h", "--h", "-help", "--help", "--help=1"}) {
        SCOPED_TRACE(arg);
        std::vector<std::string> args = {"--no-tray", arg, "--bogus"};
        auto got = Parse("zent-share", args);
        ASSERT_TRUE(std::holds_alternative<Exit>(got));
        EXPECT_EQ(std::get<Exit>(got).status, 0);
        EXPECT_EQ(std::get<Exit>(got).text, Usage("zent-share"));
    }
}

TEST(Usage, ListsEveryOptionOnceWithItsValueAndUsage) {
    const std::string u = Usage("zent-share");
    EXPECT_TRUE(u.starts_with("Usage: zent-share [options]\n\n")) << u;
    // These lines fix the padding: "--uninstall-context-menu" gets three spaces because column 29
    // lies past its two-space minimum.
    const char* lines[] = {
        "  --share PATH               Path of file or folder to share\n",
        "  --unshare PATH             Path of file or folder to unshare\n",
        "  --port N                   Port for web server (default 80)\n",
        "  --pin PIN                  Set access PIN protection\n",
        "  --allow-host NAME          allow this host name in requests (repeatable; for a VPN or "
        "reverse-proxy name)\n",
        "  --no-tray                  Run server without system tray\n",
        "  --no-hide                  Show console window on startup (Windows)\n",
        "  --install-context-menu     Install Windows Explorer right-click context menu\n",
        "  --uninstall-context-menu   Uninstall Windows Explorer right-click context menu\n",
        "  --foreground               Run in foreground, do not daemonize (Linux)\n",
        "  --daemon                   Run as background daemon (Linux)\n",
        "  -h, --help                 list the options\n",
    };
    // Each line may appear anywhere, so the order of the options is not checked.
    for (const char* line : lines) EXPECT_NE(u.find(line), std::string::npos) << line;
    // Each default is stated once.
    EXPECT_EQ(u.find("(default 80)"), u.rfind("(default 80)"));
}

}  // namespace
}  // namespace cli
