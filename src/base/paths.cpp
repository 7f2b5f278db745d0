#include "base/paths.h"

#include <algorithm>

#include "base/text.h"

namespace base::paths {
namespace {

char Sep(Flavor f) { return f == Flavor::kWindows ? '\\' : '/'; }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// True when `s` starts with `prefix`, where a separator in `prefix` matches
// either separator and letters match in either case, and the prefix ends at a
// separator or at the end of `s`.
bool HasPrefixFold(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (prefix[i] == '\\') {
            if (!IsSeparator(s[i], Flavor::kWindows)) return false;
        } else if (Upper(prefix[i]) != Upper(s[i])) {
            return false;
        }
    }
    return s.size() == prefix.size() || IsSeparator(s[prefix.size()], Flavor::kWindows);
}

// Length of a UNC volume: the prefix, then a host and a share name.
size_t UncLen(std::string_view p, size_t prefixLen) {
    int count = 0;
    for (size_t i = prefixLen; i < p.size(); ++i) {
        if (IsSeparator(p[i], Flavor::kWindows) && ++count == 2) return i;
    }
    return p.size();
}

size_t VolumeLen(std::string_view p, Flavor f) {
    if (f != Flavor::kWindows) return 0;
    // A drive letter; a separator before the colon is a rooted path ("\:x").
    if (p.size() >= 2 && p[1] == ':' && !IsSeparator(p[0], f)) return 2;
    if (p.empty() || !IsSeparator(p[0], f)) return 0;
    if (HasPrefixFold(p, "\\\\.\\UNC")) return UncLen(p, 8);
    if (HasPrefixFold(p, "\\\\.") || HasPrefixFold(p, "\\\\?") || HasPrefixFold(p, "\\??")) {
        // Local device paths (\\.\X, \\?\X): the element after the prefix
        // belongs to the volume, so \\?\C:\ keeps its trailing separator.
        if (p.size() == 3) return 3;
        std::string_view rest = p.substr(4);
        auto it = std::find_if(rest.begin(), rest.end(), [&](char c) { return IsSeparator(c, f); });
        if (it == rest.end()) return p.size();
        return 4 + static_cast<size_t>(it - rest.begin());
    }
    if (p.size() >= 2 && IsSeparator(p[1], f)) return UncLen(p, 2);
    return 0;
}

std::string FromSlash(std::string s, Flavor f) {
    if (f == Flavor::kWindows) std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

bool SameWord(std::string_view a, std::string_view b, Flavor f) {
    return f == Flavor::kWindows ? EqualFold(a, b) : a == b;
}

// Names that open a device wherever they stand, whatever the extension:
// "nul.txt" and "COM1 .log" are the devices themselves.
bool IsDeviceName(std::string_view name) {
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (EqualFoldASCII(stem, device)) return true;
    }
    if (stem.size() < 4 ||
        (!EqualFoldASCII(stem.substr(0, 3), "COM") && !EqualFoldASCII(stem.substr(0, 3), "LPT"))) {
        return false;
    }
    // A digit, or a superscript one to three (U+00B9, U+00B2, U+00B3) in UTF-8.
    std::string_view number = stem.substr(3);
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}

bool IsWindowsStorable(std::string_view name) {
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || std::string_view(":<>\"|?*").find(c) != std::string_view::npos) {
            return false;
        }
    }
    return name.back() != '.' && name.back() != ' ' && !IsDeviceName(name);
}

}  // namespace

bool IsStorableName(std::string_view name, Flavor f) {
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos ||
        std::ranges::any_of(name, [&](char c) { return IsSeparator(c, f); })) {
        return false;
    }
    return f == Flavor::kPosix || IsWindowsStorable(name);
}

bool HasStorableNames(std::string_view p, Flavor f) {
    while (!p.empty()) {
        std::size_t end = 0;
        while (end < p.size() && !IsSeparator(p[end], f)) ++end;
        std::string_view name = p.substr(0, end);
        if (!name.empty() && name != "." && name != ".." && !IsStorableName(name, f)) {
            return false;
        }
        p.remove_prefix(std::min(end + 1, p.size()));
    }
    return true;
}

bool IsSeparator(char c, Flavor f) { return c == '/' || (f == Flavor::kWindows && c == '\\'); }

std::string_view VolumeName(std::string_view p, Flavor f) { return p.substr(0, VolumeLen(p, f)); }

bool IsAbs(std::string_view p, Flavor f) {
    if (f == Flavor::kPosix) return !p.empty() && p[0] == '/';
    size_t n = VolumeLen(p, f);
    if (n == 0) return false;
    // A UNC or device volume is absolute on its own; a drive needs a root.
    if (IsSeparator(p[0], f)) return true;
    return n < p.size() && IsSeparator(p[n], f);
}

std::string Clean(std::string_view original, Flavor f) {
    const char sep = Sep(f);
    size_t volLen = VolumeLen(original, f);
    std::string_view path = original.substr(volLen);
    if (path.empty()) {
        if (volLen > 1 && IsSeparator(original[0], f) && IsSeparator(original[1], f)) {
            return FromSlash(std::string(original), f);  // a UNC volume alone
        }
        return FromSlash(std::string(original) + ".", f);
    }
    const bool rooted = IsSeparator(path[0], f);
    const size_t n = path.size();
    std::string out;
    out.reserve(n);
    size_t r = 0, dotdot = 0;
    if (rooted) {
        out += sep;
        r = dotdot = 1;
    }
    auto isSep = [&](size_t i) { return IsSeparator(path[i], f); };
    while (r < n) {
        if (isSep(r)) {
            ++r;
        } else if (path[r] == '.' && (r + 1 == n || isSep(r + 1))) {
            ++r;
        } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || isSep(r + 2))) {
            r += 2;
            if (out.size() > dotdot) {
                // Drop the last element and the separator before it.
                size_t w = out.size() - 1;
                while (w > dotdot && out[w] != sep) --w;
                out.resize(w);
            } else if (!rooted) {
                if (!out.empty()) out += sep;
                out += "..";
                dotdot = out.size();
            }
        } else {
            if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += sep;
            for (; r < n && !isSep(r); ++r) out += path[r];
        }
    }
    if (out.empty()) out = ".";
    if (f == Flavor::kWindows && volLen == 0) {
        // Cleaning must not turn a relative path into a volume ("a/../c:"
        // into "c:") nor into a device path ("\a\..\??\x" into "\??\x").
        // Only output that differs from the input can have been turned so.
        std::string slashed = FromSlash(std::string(path), f);
        if (!std::string_view(slashed).starts_with(out)) {
            size_t end = out.find(sep);
            if (out.substr(0, end).find(':') != std::string::npos) {
                out.insert(0, ".\\");
            } else if (out.size() >= 3 && out[0] == sep && out[1] == '?' && out[2] == '?') {
                out.insert(0, "\\.");
            }
        }
    }
    return FromSlash(std::string(original.substr(0, volLen)), f) + out;
}

std::string Join(std::string_view a, std::string_view b, Flavor f) {
    if (f == Flavor::kPosix) {
        if (a.empty() && b.empty()) return "";
        if (a.empty()) return Clean(b, f);
        if (b.empty()) return Clean(a, f);
        std::string joined;
        joined.reserve(a.size() + 1 + b.size());
        joined += a;
        joined += '/';
        joined += b;
        return Clean(joined, f);
    }
    if (a.empty()) return b.empty() ? "" : Clean(b, f);
    std::string s(a);
    const char last = a.back();
    if (IsSeparator(last, f)) {
        // Leading separators of `b` would otherwise form a UNC prefix.
        while (!b.empty() && IsSeparator(b[0], f)) b.remove_prefix(1);
        if (s.size() == 1 && b.starts_with("??") && (b.size() == 2 || IsSeparator(b[2], f))) {
            s += ".\\";
        }
    } else if (!(a.size() == 2 && last == ':')) {
        // Only a bare drive ("D:") joins without a separator; a colon at the
        // end of a longer path is part of its last element.
        s += '\\';
    }
    s += b;
    return Clean(s, f);
}

std::string Base(std::string_view p, Flavor f) {
    if (p.empty()) return ".";
    while (!p.empty() && IsSeparator(p.back(), f)) p.remove_suffix(1);
    p.remove_prefix(VolumeLen(p, f));
    size_t i = p.size();
    while (i > 0 && !IsSeparator(p[i - 1], f)) --i;
    p.remove_prefix(i);
    if (p.empty()) return std::string(1, Sep(f));
    return std::string(p);
}

std::string Ext(std::string_view p, Flavor f) {
    for (size_t i = p.size(); i > 0 && !IsSeparator(p[i - 1], f); --i) {
        if (p[i - 1] == '.') return std::string(p.substr(i - 1));
    }
    return "";
}

std::string ShareKey(std::string_view p, Flavor f) {
    std::string cleaned = Clean(p, f);
    return f == Flavor::kWindows ? ToLowerSimple(cleaned) : cleaned;
}

Result<std::string> Rel(std::string_view basepath, std::string_view targpath, Flavor f) {
    const char sep = Sep(f);
    std::string_view baseVol = VolumeName(basepath, f);
    std::string_view targVol = VolumeName(targpath, f);
    std::string baseClean = Clean(basepath, f);
    std::string targClean = Clean(targpath, f);
    if (SameWord(targClean, baseClean, f)) return std::string(".");
    std::string_view base = std::string_view(baseClean).substr(baseVol.size());
    std::string_view targ = std::string_view(targClean).substr(targVol.size());
    // "." names no element: as a target it would otherwise be appended after
    // the climb ("../.").
    if (targ == ".") targ = "";
    if (base == ".") {
        base = "";
    } else if (base.empty() && baseVol.size() > 2) {
        base = f == Flavor::kWindows ? "\\" : "/";  // \\host\share is rooted
    }
    const bool baseSlashed = !base.empty() && base[0] == sep;
    const bool targSlashed = !targ.empty() && targ[0] == sep;
    auto cannot = [&] {
        return Fail("can't make " + std::string(targpath) + " relative to " +
                    std::string(basepath));
    };
    if (baseSlashed != targSlashed ||
        !SameWord(FromSlash(std::string(baseVol), f), FromSlash(std::string(targVol), f), f)) {
        return cannot();
    }
    const size_t bl = base.size(), tl = targ.size();
    size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
    for (;;) {
        while (bi < bl && base[bi] != sep) ++bi;
        while (ti < tl && targ[ti] != sep) ++ti;
        if (!SameWord(targ.substr(t0, ti - t0), base.substr(b0, bi - b0), f)) break;
        if (bi < bl) ++bi;
        if (ti < tl) ++ti;
        b0 = bi;
        t0 = ti;
        if (b0 >= bl && t0 >= tl) break;
    }
    if (base.substr(b0, bi - b0) == "..") return cannot();
    if (b0 != bl) {
        // Elements of base remain: climb out of them before going down.
        size_t seps = static_cast<size_t>(std::count(base.begin() + b0, base.end(), sep));
        std::string out = "..";
        for (size_t i = 0; i < seps; ++i) (out += sep) += "..";
        if (t0 != tl) (out += sep) += targ.substr(t0);
        return out;
    }
    return std::string(targ.substr(t0));
}

}  // namespace base::paths
