#pragma once

// Lexical path rules in two flavours. Both flavours are pure functions and are
// available on every platform; NativeFlavor() picks the one for real paths.
//
// Windows: "/" and "\" both separate, results use "\" only; a leading volume
// (D: or \\host\share) is kept as written apart from the separators; roots are
// D:\ and \ and are named "\". POSIX: "/" only, the root "/" is named "/".

#include <string>
#include <string_view>

#include "base/error.h"

namespace base::paths {

enum class Flavor { kWindows, kPosix };

// The flavour of the platform the program runs on.
Flavor NativeFlavor();

bool IsSeparator(char c, Flavor f);

// The volume prefix of `p`: "D:" or "\\host\share" (with the separators as
// written) on Windows, always empty on POSIX.
std::string_view VolumeName(std::string_view p, Flavor f);

// True when `p` is absolute: on Windows a volume followed by a separator, or a
// UNC volume; on POSIX a leading "/".
bool IsAbs(std::string_view p, Flavor f);

// Lexical cleaning: one separator per run, "." dropped, ".." removed with the
// element before it (dropped at a root), no trailing separator except on a
// root; an empty result is ".".
std::string Clean(std::string_view p, Flavor f);

// Joins `a` and `b` and cleans the result; an empty part is skipped. On
// Windows `a` ending in ":" gives the drive-relative form ("D:" + "x" is
// "D:x"), and leading separators of `b` never form a UNC prefix.
std::string Join(std::string_view a, std::string_view b, Flavor f);

// The last element. A root gives the separator ("\" or "/"), "" gives ".".
std::string Base(std::string_view p, Flavor f);

// The extension of the last element: from its last "." to the end, dot
// included; "" when it has no dot.
std::string Ext(std::string_view p, Flavor f);

// Whether `name`, one element of a path, is stored and found under exactly
// that name. Never "", ".", "..", a name with a separator of the flavour or
// with a NUL byte. Windows adds the rules of its file system: no ":" (it
// would name a hidden stream of the file before it), none of < > " | ? * or
// the control characters, no device name (CON, PRN, AUX, NUL, CONIN$,
// CONOUT$, COM0-COM9, LPT0-LPT9, COM¹-COM³, LPT¹-LPT³; any letter case, with
// or without an extension), and no trailing dot or space (the system drops
// them, so the file would be stored or found under another name).
bool IsStorableName(std::string_view name, Flavor f);

// Whether every element of `p` but "" , "." and ".." is a storable name. A
// Windows volume counts as elements too, so "C:" anywhere is refused: meant
// for paths that clients send, which name no volume.
bool HasStorableNames(std::string_view p, Flavor f);

// The key under which a path is registered: the cleaned path, lower-cased by
// the Unicode simple mapping on Windows (case-insensitive file systems),
// unchanged on POSIX.
std::string ShareKey(std::string_view p, Flavor f);

// The relative path from `base` to `target`, both cleaned first; elements
// compare without regard to case on Windows. Fails when one is absolute and
// the other not, or (Windows) when the volumes differ.
Result<std::string> Rel(std::string_view base, std::string_view target, Flavor f);

// The absolute, cleaned form of a native path. Windows: GetFullPathNameW;
// POSIX: joined to the current folder, no links resolved. "" stands for the
// current folder.
Result<std::string> Abs(std::string_view p);

}  // namespace base::paths
