// Lexical path rules in both flavours, and the mapping of a client's sub-path
// into a shared item.
//
// Input: the text up to the first NUL byte is one path (and the sub-path),
// the text after it a second path.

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

void CheckClean(std::string_view p, Flavor f) {
    std::string c = base::paths::Clean(p, f);
    Check(!c.empty(), "Clean is never empty", p);
    Check(base::paths::Clean(c, f) == c, "Clean is idempotent", p, c);
    Check(base::paths::IsAbs(c, f) == base::paths::IsAbs(p, f), "Clean keeps IsAbs", p, c);
    Check(base::paths::VolumeName(c, f).size() <= c.size(), "volume inside path", p, c);
    (void)base::paths::Base(p, f);
    (void)base::paths::Ext(p, f);
    (void)base::paths::ShareKey(p, f);
}

void CheckJoinRel(std::string_view a, std::string_view b, Flavor f) {
    std::string j = base::paths::Join(a, b, f);
    // Joining nothing gives "", as the empty path; anything else is clean.
    Check(a.empty() && b.empty() ? j.empty() : base::paths::Clean(j, f) == j, "Join is clean", a,
          b);
    auto rel = base::paths::Rel(a, b, f);
    if (!rel) return;
    Check(!base::paths::IsAbs(*rel, f), "Rel is relative", a, b);
    Check(base::paths::Clean(*rel, f) == *rel, "Rel is clean", a, b);
    // Walking the relative path from `a` arrives at `b` (letter case aside on
    // Windows, where elements compare without regard to it).
    std::string there = base::paths::Join(a, *rel, f);
    Check(base::paths::ShareKey(there, f) == base::paths::ShareKey(b, f), "Join(a, Rel(a, b)) is b",
          a, b);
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
    std::string_view b = nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);
    for (Flavor f : {Flavor::kWindows, Flavor::kPosix}) {
        CheckClean(a, f);
        CheckClean(b, f);
        CheckJoinRel(a, b, f);
        CheckResolve(a, f);
    }
    return 0;
}
