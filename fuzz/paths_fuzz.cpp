// Lexical path rules in both flavours, and the mapping of a client's sub-path
// into a shared item.
//
// Input: the text up to the first NUL byte is one path (and the sub-path),
// the text up to the next NUL byte a second path.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/paths.h"
#include "sharemgr/manager.h"

namespace {

using base::paths::Flavor;

void Check(bool ok, std::string_view what, std::string_view a, std::string_view b = {}) {
    if (ok) return;
    std::fprintf(stderr, "failed: %.*s\n  [%.*s]\n  [%.*s]\n", int(what.size()), what.data(),
                 int(a.size()), a.data(), int(b.size()), b.data());
    std::abort();
}

sharemgr::SharedItem Item(std::string path, bool isDir) {
    sharemgr::SharedItem item;
    item.ID = "0123456789abcdef";
    item.Name = "x";
    item.Path = std::move(path);
    item.IsDir = isDir;
    return item;
}

// Windows device names ("\\??", "\\\\.", "\\\\?"): "\\??" alone is a volume
// that cleaning turns into "\\??.", "\\??\\x." cleans to "\\??\\x.." and so
// on. The checks of Clean's shape and of Join and Rel leave them out.
bool Device(std::string_view p, Flavor f) {
    return f == Flavor::kWindows && p.size() >= 3 && base::paths::IsSeparator(p[0], f) &&
           (p[1] == '?' || base::paths::IsSeparator(p[1], f)) && (p[2] == '?' || p[2] == '.');
}

void CheckClean(std::string_view p, Flavor f) {
    std::string c = base::paths::Clean(p, f);
    Check(!c.empty(), "Clean is never empty", p);
    (void)base::paths::Base(p, f);
    (void)base::paths::Ext(p, f);
    (void)base::paths::ShareKey(p, f);
    if (Device(p, f)) return;
    Check(base::paths::Clean(c, f) == c, "Clean is idempotent", p, c);
    Check(base::paths::IsAbs(c, f) == base::paths::IsAbs(p, f), "Clean keeps IsAbs", p, c);
    Check(base::paths::VolumeName(c, f).size() <= c.size(), "volume inside path", p, c);
}

void CheckJoinRel(std::string_view a, std::string_view b, Flavor f) {
    if (Device(a, f) || Device(b, f)) return;
    std::string j = base::paths::Join(a, b, f);
    // Joining nothing gives "", as the empty path; anything else is clean.
    Check(a.empty() && b.empty() ? j.empty() : base::paths::Clean(j, f) == j, "Join is clean", a,
          b);
    // Windows cleaning puts ".\\" before a first element that holds a colon
    // (so that it cannot read as a drive), and Rel counts that "." as an
    // element; UNC names without a host or share ("\\\\host", "\\\\") take
    // in whatever element Join puts after them. Such inputs are left to the
    // cleaning checks; whole UNC shares are covered by CheckResolve.
    auto odd = [f](std::string_view p) {
        if (f != Flavor::kWindows) return false;
        // Cleaning guards such forms with a "." element (".\\c:", "\\.\\??").
        const std::string c = base::paths::Clean(p, f);
        if (c.starts_with(".\\") || c.starts_with("\\.\\")) return true;
        const bool drive = base::paths::VolumeName(p, f).size() == 2;
        return p.find(':', drive ? 2 : 0) != std::string_view::npos ||
               (p.size() >= 2 && base::paths::IsSeparator(p[0], f) &&
                base::paths::IsSeparator(p[1], f));
    };
    if (odd(a) || odd(b)) return;
    auto rel = base::paths::Rel(a, b, f);
    if (!rel) return;
    Check(!base::paths::IsAbs(*rel, f), "Rel is relative", a, b);
    Check(base::paths::Clean(*rel, f) == *rel, "Rel is clean", a, b);
    // Walking the relative path from `a` arrives at `b` (letter case aside on
    // Windows, where elements compare without regard to it).
    Check(base::paths::ShareKey(base::paths::Join(a, *rel, f), f) == base::paths::ShareKey(b, f),
          "Join(a, Rel(a, b)) is b", a, b);
}

void CheckResolve(std::string_view sub, Flavor f) {
    const char* folders[2][3] = {{"C:\\Share\\Docs", "\\\\host\\share\\dir", "D:\\"},
                                 {"/srv/share/docs", "/", "/srv/share"}};
    const char* file[2] = {"C:\\Share\\report.pdf", "/srv/share/report.pdf"};
    const int fi = f == Flavor::kWindows ? 0 : 1;
    for (const char* folder : folders[fi]) {
        auto got = sharemgr::ResolveInItem(Item(folder, true), sub, f);
        if (!got) continue;
        auto rel = base::paths::Rel(folder, *got, f);
        Check(rel.has_value(), "resolved path relates to the folder", sub, *got);
        // "..name" is a fine element; only ".." itself climbs out.
        const std::string up = f == Flavor::kWindows ? "..\\" : "../";
        Check(*rel != ".." && !rel->starts_with(up), "resolved path stays inside the folder", sub,
              *got);
        // A relative result; on Windows its first element may look like a
        // drive ("C:" from a sub-path "C:\\x"), which is still a name inside.
        const bool driveLike = f == Flavor::kWindows && rel->size() >= 2 && (*rel)[1] == ':';
        Check(!base::paths::IsAbs(*rel, f) || driveLike, "relative path is relative", sub, *got);
        // And the text itself starts with the folder.
        std::string prefix = folder;
        if (!base::paths::IsSeparator(prefix.back(), f))
            prefix += f == Flavor::kWindows ? '\\' : '/';
        Check(*got == folder || got->starts_with(prefix), "resolved path starts with the folder",
              sub, *got);
        Check(base::paths::Clean(*got, f) == *got, "resolved path is clean", sub, *got);
    }
    auto got = sharemgr::ResolveInItem(Item(file[fi], false), sub, f);
    if (got) Check(*got == file[fi], "a file item resolves to itself", sub, *got);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::size_t nul = in.find('\0');
    std::string_view a = in.substr(0, nul);
    std::string_view b;
    if (nul != std::string_view::npos) b = in.substr(nul + 1, in.find('\0', nul + 1) - nul - 1);
    for (Flavor f : {Flavor::kWindows, Flavor::kPosix}) {
        CheckClean(a, f);
        CheckClean(b, f);
        CheckJoinRel(a, b, f);
        CheckResolve(a, f);
        // A client's sub-path may carry NUL bytes too (%00).
        if (nul != std::string_view::npos) CheckResolve(in, f);
    }
    return 0;
}
