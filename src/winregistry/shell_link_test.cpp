#include "winregistry/shell_link.h"

#include <gtest/gtest.h>

#include <string>

namespace winregistry {
namespace {

using namespace std::string_literals;

// A link of a header (flags: a name, Unicode strings), the name "x", one
// unrelated extra block of 12 bytes and the terminal block.
std::string smallLink() {
    std::string lnk = "\x4C\0\0\0"s + std::string(16, '\1') + "\x84\0\0\0"s;
    lnk.resize(0x4C, '\0');
    lnk += "\x01\0x\0"s;                               // one character
    lnk += "\x0C\0\0\0\x03\0\0\xA0\xAA\xBB\xCC\xDD"s;  // another block
    lnk += std::string(4, '\0');                       // terminal block
    return lnk;
}

TEST(ShellLinkAppId, AddedBeforeTheTerminalBlockAndReadBack) {
    const std::string lnk = smallLink();
    EXPECT_EQ(ShellLinkAppId(lnk), std::nullopt);
    auto with = WithShellLinkAppId(lnk, "A");
    ASSERT_TRUE(with);
    // The property store block as the format lays it out: block size and
    // signature; storage size, version "1SPS" and the format identifier;
    // one value (size, property 5, a reserved byte, VT_LPWSTR, padding, two
    // characters with the NUL, padding); the ends of values and storages.
    const std::string block =
        "\x3D\0\0\0\x09\0\0\xA0"s
        "\x31\0\0\0\x31\x53\x50\x53"s
        "\x55\x28\x4C\x9F\x79\x9F\x39\x4B\xA8\xD0\xE1\xD4\x2D\xE1\xD5\xF3"s
        "\x15\0\0\0\x05\0\0\0\0\x1F\0\0\0\x02\0\0\0\x41\0\0\0"s
        "\0\0\0\0\0\0\0\0"s;
    EXPECT_EQ(*with, lnk.substr(0, lnk.size() - 4) + block + std::string(4, '\0'));
    EXPECT_EQ(ShellLinkAppId(*with), "A");
    EXPECT_EQ(ShellLinkAppId(*WithShellLinkAppId(lnk, "ZENT Share File")), "ZENT Share File");
}

TEST(ShellLinkAppId, FilesWhosePartsDoNotFitAreRefused) {
    std::string noTerminal = smallLink();
    noTerminal.resize(noTerminal.size() - 4);
    std::string longName = smallLink();
    longName[0x4C] = '\x7F';  // 127 characters in a short file
    std::string longBlock = smallLink();
    longBlock[0x50] = '\x7F';
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"a header cut short", smallLink().substr(0, 40)},
        {"another header size", "\x4D"s + smallLink().substr(1)},
        {"a name past the end", longName},
        {"a block past the end", longBlock},
        {"no terminal block", noTerminal},
    };
    for (const auto& [name, lnk] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ShellLinkAppId(lnk), std::nullopt);
        EXPECT_EQ(WithShellLinkAppId(lnk, "A"), std::nullopt);
    }
}

}  // namespace
}  // namespace winregistry
