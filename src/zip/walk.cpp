#include "zip/walk.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "base/fs.h"
#include "base/paths.h"

namespace zip {
namespace {

namespace stdfs = std::filesystem;

std::int64_t modifiedSeconds(const stdfs::path& p) {
    std::error_code ec;
    auto t = stdfs::last_write_time(p, ec);
    if (ec) return 0;
    auto sys = std::chrono::file_clock::to_sys(t);
    return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

std::uint32_t modeBits(const stdfs::file_status& st) {
    return static_cast<std::uint32_t>(st.permissions() & stdfs::perms::mask);
}

// Copies the file into the open entry. A file that cannot be opened or read
// leaves the entry empty or short: the archive stays valid either way.
base::Status copyFile(Writer& writer, const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return {};
    static constexpr std::size_t kChunk = 64 * 1024;
    std::vector<char> buf(kChunk);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        auto n = static_cast<std::size_t>(in.gcount());
        if (n == 0) break;
        if (auto st = writer.Write({buf.data(), n}); !st && writer.Failed()) return st;
    }
    return {};
}

base::Status addFileEntry(Writer& writer, const stdfs::path& p, const stdfs::file_status& st,
                          std::string name) {
    EntryInfo info;
    info.name = std::move(name);
    info.modified = modifiedSeconds(p);
    info.mode = modeBits(st);
    std::error_code ec;
    auto size = stdfs::file_size(p, ec);
    info.sizeHint = ec ? 0 : size;
    if (auto r = writer.BeginFile(info); !r) return writer.Failed() ? r : base::Status{};
    if (auto r = copyFile(writer, p); !r) return r;
    if (auto r = writer.EndFile(); !r && writer.Failed()) return r;
    return {};
}

// The names in folder `dir`, sorted by their bytes; nullopt when it cannot be
// listed completely.
std::optional<std::vector<std::string>> listNames(const stdfs::path& dir) {
    std::error_code ec;
    stdfs::directory_iterator it(dir, ec);
    if (ec) return std::nullopt;
    std::vector<std::string> names;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        names.push_back(base::fs::FromPath(it->path().filename()));
    }
    if (ec) return std::nullopt;
    std::ranges::sort(names);
    return names;
}

base::Status walk(Writer& writer, const stdfs::path& dir, const std::string& rel,
                  const stdfs::file_status& st) {
    auto names = listNames(dir);
    if (!names) return {};
    if (!rel.empty()) {
        EntryInfo info;
        info.name = rel + "/";
        info.modified = modifiedSeconds(dir);
        info.mode = modeBits(st);
        if (auto r = writer.AddFolder(info); !r && writer.Failed()) return r;
    }
    for (const std::string& name : *names) {
        stdfs::path child = dir / base::fs::ToPath(name);
        std::string childRel = rel.empty() ? name : rel + "/" + name;
        std::error_code ec;
        stdfs::file_status cst = stdfs::symlink_status(child, ec);
        if (ec) continue;
        base::Status r;
        if (stdfs::is_directory(cst)) {
            r = walk(writer, child, childRel, cst);
        } else if (stdfs::is_regular_file(cst)) {
            r = addFileEntry(writer, child, cst, childRel);
        } else if (stdfs::is_symlink(cst)) {
            stdfs::file_status target = stdfs::status(child, ec);
            if (!ec && stdfs::is_regular_file(target)) {
                r = addFileEntry(writer, child, target, childRel);
            }
        }
        if (!r) return r;
    }
    return {};
}

}  // namespace

base::Status AddTree(Writer& writer, std::string_view root) {
    stdfs::path p = base::fs::ToPath(root);
    std::error_code ec;
    stdfs::file_status st = stdfs::status(p, ec);
    if (ec) return {};
    return walk(writer, p, "", st);
}

base::Status AddFile(Writer& writer, std::string_view path, std::string_view name) {
    stdfs::path p = base::fs::ToPath(path);
    std::error_code ec;
    stdfs::file_status st = stdfs::status(p, ec);
    if (ec || !stdfs::exists(st)) return base::Fail("cannot read file information");
    return addFileEntry(writer, p, st, std::string(name));
}

std::string ArchiveName(std::string_view subpath, std::string_view shareName,
                        std::string_view realPath) {
    if (subpath.empty() || subpath == "/") return std::string(shareName) + ".zip";
    return base::paths::Base(realPath, base::paths::NativeFlavor()) + ".zip";
}

}  // namespace zip
