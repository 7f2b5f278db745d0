/*
 * Table and shape tests of the pure Windows toast steps: escaping, the XML template, the
 * PowerShell script, its argument list and Windows argument quoting; nothing here starts a
 * process.
 */
#include "winregistry/toast.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace winregistry {
namespace {

TEST(EscapePS, Table) {
    struct Row {
        std::string in;
        std::string out;
    };
    // The rows pin the single pass ("&amp;" gains one more "amp;"), that only U+2018..U+201B of
    // the typographic quotes are doubled, that $, backticks and parentheses stay as they are
    // because a single-quoted literal expands nothing, and one U+FFFD per byte of a cut sequence.
    const Row rows[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"a \"b\"", "a &quot;b&quot;"},
        {"Tom & Jerry", "Tom &amp; Jerry"},
        {"&amp;", "&amp;amp;"},
        {"<script>", "&lt;script&gt;"},
        {"it's", "it''s"},
        {"\xE2\x80\x98x\xE2\x80\x99", "\xE2\x80\x98\xE2\x80\x98x\xE2\x80\x99\xE2\x80\x99"},
        {"\xE2\x80\x9A\xE2\x80\x9B", "\xE2\x80\x9A\xE2\x80\x9A\xE2\x80\x9B\xE2\x80\x9B"},
        {"\xE2\x80\x9C", "\xE2\x80\x9C"},  // typographic double quote: unchanged
        {"$(calc); `x` ($a)", "$(calc); `x` ($a)"},
        {"bad\xFF"
         "byte",
         "bad\xEF\xBF\xBD"
         "byte"},
        {"cut \xE2\x80", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},  // one per byte
        {"Fotos M\xC3\xBCnchen", "Fotos M\xC3\xBCnchen"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(escapePS(row.in), row.out);
    }
}

TEST(ToastXML, TemplateWithTwoTextLines) {
    EXPECT_EQ(toastXML("T &amp; U", ""),
              "<toast>\n"
              "    <visual>\n"
              "        <binding template=\"ToastGeneric\">\n"
              "            <text>T &amp; U</text>\n"
              "            <text></text>\n"
              "        </binding>\n"
              "    </visual>\n"
              "</toast>");
}

TEST(ToastScript, EmbedsEscapedTextInOneSingleQuotedLiteral) {
    // The message mixes an apostrophe, angle brackets and $HOME so the checks see both kinds of
    // escape and the variable name left literal.
    std::string script = toastScript("ZENT Share File", "Shared: it's <$HOME>");
    EXPECT_TRUE(
        script.starts_with("\n[Windows.UI.Notifications.ToastNotificationManager, "
                           "Windows.UI.Notifications, ContentType = WindowsRuntime] | "
                           "Out-Null\n"));
    EXPECT_NE(script.find("$template = '<toast>\n"), std::string::npos);
    EXPECT_NE(script.find("<text>Shared: it''s &lt;$HOME&gt;</text>"), std::string::npos);
    EXPECT_NE(script.find("CreateToastNotifier('ZENT Share File').Show($toast)"),
              std::string::npos);
    // Outside the doubled pairs, the only single quotes open and close the
    // two literals (the template and the application identifier).
    std::string rest = script;
    // Each doubled pair is erased before counting; four quotes remain, the opening and closing of
    // the template literal and of the identifier literal, so an undoubled apostrophe from the text
    // would make five.
    for (std::size_t p; (p = rest.find("''")) != std::string::npos;) rest.erase(p, 2);
    EXPECT_EQ(std::count(rest.begin(), rest.end(), '\''), 4);
}

TEST(ToastArguments, FiveInOrder) {
    auto args = toastArguments("t", "m");
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(args[0], "-NoProfile");
    EXPECT_EQ(args[1], "-WindowStyle");
    EXPECT_EQ(args[2], "Hidden");
    EXPECT_EQ(args[3], "-Command");
    // The last argument must equal toastScript's output exactly, so the list adds no quoting of
    // its own.
    EXPECT_EQ(args[4], toastScript("t", "m"));
}

TEST(QuoteWindowsArg, Table) {
    struct Row {
        std::string in;
        std::string out;
    };
    // Worked row: back, two backslashes, a quote, quote; the two backslashes become four plus one
    // for the quote, five in all, inside surrounding quotes, while C:\path\file has no blank and
    // stays unquoted.
    const Row rows[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\"b", "\"a\\\"b\""},
        {"C:\\path\\file", "C:\\path\\file"},
        {"C:\\with space\\", "\"C:\\with space\\\\\""},
        {"back\\\\\"quote", "\"back\\\\\\\\\\\"quote\""},
        {"x\\ y", "\"x\\ y\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(QuoteWindowsArg(row.in), row.out);
    }
}

TEST(WindowsCommandLine, ProgramThenQuotedArguments) {
    EXPECT_EQ(WindowsCommandLine("powershell", {"-NoProfile", "-Command", "Write-Host \"a b\""}),
              "powershell -NoProfile -Command \"Write-Host \\\"a b\\\"\"");
}

}  // namespace
}  // namespace winregistry
