#pragma once

// Rules of the file layer shared by its platform backends.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base::fs::detail {

// The backend's error code for a refused access (EACCES, ERROR_ACCESS_DENIED).
extern const std::uint32_t kAccessDenied;

// The name of an upload temporary of process `process`.
std::string TempName(std::uint64_t process, std::uint64_t random);
// The process that made the upload temporary `name`; nullopt when `name` is
// not one.
std::optional<std::uint64_t> TempOwner(std::string_view name);
// `name` for n < 2, else "stem (n).ext" (the extension from the last dot that
// is not the first character).
std::string NumberedName(std::string_view name, int n);

}  // namespace base::fs::detail
