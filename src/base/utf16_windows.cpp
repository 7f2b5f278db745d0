#include "base/utf16.h"

namespace base {

// wchar_t is a 16-bit UTF-16 unit here; the copies keep the code free of
// casts between unrelated character types.
std::wstring Widen(std::string_view utf8) {
    const std::u16string utf16 = ToUtf16(utf8);
    return std::wstring(utf16.begin(), utf16.end());
}

std::string Narrow(std::wstring_view utf16) {
    return ToUtf8(std::u16string(utf16.begin(), utf16.end()));
}

}  // namespace base
