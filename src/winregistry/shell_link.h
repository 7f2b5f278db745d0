#pragma once

// The AppUserModelID of a shell link (.lnk) file, read and added by hand:
// the file's extra data may hold a property store (signature 0xA0000009)
// with the identifier as property 5 of the format
// {9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}. The shell writes it itself on
// Windows; a shell that keeps the property store in memory only (as Wine's
// does) leaves it out, and then the program adds it to the saved file.

#include <optional>
#include <string>
#include <string_view>

namespace winregistry {

// The identifier the link carries; nullopt when it carries none or the file
// is not a link whose parts fit in it.
std::optional<std::string> ShellLinkAppId(std::string_view lnk);

// The link with a property store block carrying `id` (ASCII) placed before
// its terminal block; nullopt when `lnk` is not a well-formed link.
std::optional<std::string> WithShellLinkAppId(std::string_view lnk, std::string_view id);

}  // namespace winregistry
