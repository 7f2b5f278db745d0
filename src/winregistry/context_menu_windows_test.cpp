// The Explorer command lines against Windows's own command-line splitter and
// path rules.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/paths.h"
#include "base/utf16.h"
#include "winregistry/context_menu.h"

namespace winregistry {
namespace {

using SplitFn = LPWSTR*(WINAPI*)(LPCWSTR, int*);

// The arguments a command line gives the program, as Windows splits it.
std::vector<std::string> split(const std::string& line) {
    static const SplitFn splitter = [] {
        HMODULE shell32 = LoadLibraryW(L"shell32.dll");
        return reinterpret_cast<SplitFn>(
            reinterpret_cast<void*>(GetProcAddress(shell32, "CommandLineToArgvW")));
    }();
    int n = 0;
    LPWSTR* argv = splitter(base::Widen(line).c_str(), &n);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(base::Narrow(argv[i]));
    LocalFree(argv);
    return out;
}

// What Explorer puts for the placeholders when a folder's background, a
// drive, a folder or a file is right-clicked, and the path the program then
// shares.
TEST(ContextMenuCommand, EveryRootSharesWhatWasClickedDriveRootsIncluded) {
    const std::string exe = "C:\\Program Files\\ZENT\\zent-share.exe";
    struct Case {
        std::string root;
        std::string clicked;  // what Explorer puts for %V or %1
        std::string shared;
    };
    const Case cases[] = {
        {"Software\\Classes\\Directory\\Background", "C:\\", "C:\\"},
        {"Software\\Classes\\Directory\\Background", "C:\\Users\\Ana Lu", "C:\\Users\\Ana Lu"},
        {"Software\\Classes\\Drive", "D:\\", "D:\\"},
        {"Software\\Classes\\Directory", "C:\\My Photos", "C:\\My Photos"},
        {"Software\\Classes\\*", "C:\\x\\a b.txt", "C:\\x\\a b.txt"},
    };
    const auto layout = ContextMenuLayout(exe);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root + " " + c.clicked);
        auto root = std::ranges::find(layout, c.root, &ContextMenuRoot::root);
        ASSERT_NE(root, layout.end());
        for (const RegistryKey* key : {&root->shareCommand, &root->unshareCommand}) {
            std::string line = key->values.front().data;
            for (const char* placeholder : {"%V", "%1"}) {
                if (auto at = line.find(placeholder); at != std::string::npos) {
                    line.replace(at, 2, c.clicked);
                }
            }
            const auto args = split(line);
            ASSERT_EQ(args.size(), 3u) << line;
            EXPECT_EQ(args[0], exe);
            EXPECT_EQ(base::paths::Abs(args[2]).value_or(""), c.shared) << line;
        }
    }
}

}  // namespace
}  // namespace winregistry
