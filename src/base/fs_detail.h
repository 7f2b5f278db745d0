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
// The name of the resumable upload temporary of `key`.
std::string ResumableTempName(std::string_view key);
// Whether `name` is one (its key is 32 lower-case hexadecimal digits).
bool IsResumableTemp(std::string_view name);
// The temporary that WriteFileAtomic writes `path` through, for process
// `process`.
std::string WriteTempName(std::string_view path, std::uint64_t process, std::uint64_t random);
// The process that made the temporary `name` of the file named `file`; 0 for
// one of an older form that names no process; nullopt when `name` is none.
std::optional<std::uint64_t> WriteTempOwner(std::string_view name, std::string_view file);
// `name` for n < 2, else "stem (n).ext" (the extension from the last dot that
// is not the first character).
std::string NumberedName(std::string_view name, int n);

}  // namespace base::fs::detail
