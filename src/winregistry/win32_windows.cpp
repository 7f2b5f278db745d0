/*
 * Builds a base::Error from a Windows error code, with the system's message text when
 * FormatMessageW has one and a numbered fallback otherwise.
 */
#include <windows.h>

#include "base/utf16.h"
#include "winregistry/win32.h"

namespace winregistry {

base::Error WindowsError(std::uint32_t code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the call stores the address of a buffer it allocates in text, hence the
    // cast of &text and the LocalFree below.
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message;
    if (n != 0 && text != nullptr) message = base::Narrow(std::wstring_view(text, n));
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    if (message.empty()) message = "windows error " + std::to_string(code);
    return base::Error(message, std::error_code(static_cast<int>(code), std::system_category()));
}

}  // namespace winregistry
