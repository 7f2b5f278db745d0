#pragma once

// The pure rules for the paths a folder listing hands out.

#include <string>
#include <string_view>

#include "base/paths.h"

namespace server {

// The sub-path of entry `name` in the folder the client named `subPath`:
// joined and cleaned, with "/" separators (on Windows every "\" becomes "/";
// on POSIX a "\" is an ordinary character of a name).
std::string EntrySubPath(std::string_view subPath, std::string_view name, base::paths::Flavor f);

// What EntrySubPath puts before every name in the folder `subPath`: a name
// from a folder is one plain element, which cleaning leaves as it is.
std::string EntryPathPrefix(std::string_view subPath, base::paths::Flavor f);

// `subPath` as received, with "\" turned into "/" on Windows; not cleaned.
std::string EchoSubPath(std::string_view subPath, base::paths::Flavor f);

}  // namespace server
