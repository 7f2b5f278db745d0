// The quoting against Windows's own command-line splitter.

#include <gtest/gtest.h>
#include <windows.h>

#include "base/utf16.h"
#include "winregistry/toast.h"

namespace winregistry {
namespace {

using SplitFn = LPWSTR*(WINAPI*)(LPCWSTR, int*);

TEST(WindowsCommandLine, CommandLineToArgvWGivesTheArgumentsBack) {
    // The splitter is looked up from shell32 at run time; the cast through void* turns the FARPROC
    // into the exact signature.
    HMODULE shell32 = LoadLibraryW(L"shell32.dll");
    ASSERT_NE(shell32, nullptr);
    auto split = reinterpret_cast<SplitFn>(
        reinterpret_cast<void*>(GetProcAddress(shell32, "CommandLineToArgvW")));
    ASSERT_NE(split, nullptr);
    // The empty string, trailing backslashes, a UNC path and a full toast script with quotes,
    // $(...), backticks and a trailing backslash must all come back byte for byte.
    const std::vector<std::string> args = {
        "",
        "plain",
        "two words",
        "say \"hi\"",
        "C:\\with space\\",
        "back\\\\\"quote",
        "x\\ y",
        "\\\\server\\share\\",
        toastScript("Title \"q\" & <x>", "it's $(calc) `x`\\"),
    };
    std::wstring line = base::Widen(WindowsCommandLine("powershell", args));
    int count = 0;
    LPWSTR* argv = split(line.c_str(), &count);
    ASSERT_NE(argv, nullptr);
    // argv[0] is the program, so the count is one more than the arguments.
    ASSERT_EQ(count, static_cast<int>(args.size() + 1));
    EXPECT_EQ(base::Narrow(argv[0]), "powershell");
    for (std::size_t i = 0; i < args.size(); ++i) {
        SCOPED_TRACE(args[i]);
        EXPECT_EQ(base::Narrow(argv[i + 1]), args[i]);
    }
    LocalFree(argv);
}

}  // namespace
}  // namespace winregistry
