#include "base/fs.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace base::fs {

Status MkdirAll(std::string_view dir) {
    std::error_code ec;
    std::filesystem::create_directories(ToPath(dir), ec);
    if (ec) return std::unexpected(Error::System("mkdir " + std::string(dir), ec));
    return {};
}

Result<std::string> ReadFile(std::string_view path) {
    std::error_code ec;
    std::filesystem::path p = ToPath(path);
    if (std::filesystem::is_directory(p, ec)) {
        return std::unexpected(Error::System("read " + std::string(path),
                                             std::make_error_code(std::errc::is_a_directory)));
    }
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        ec = std::filesystem::exists(p, ec)
                 ? std::make_error_code(std::errc::permission_denied)
                 : std::make_error_code(std::errc::no_such_file_or_directory);
        return std::unexpected(Error::System("open " + std::string(path), ec));
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::unexpected(
            Error::System("read " + std::string(path), std::make_error_code(std::errc::io_error)));
    }
    return data;
}

}  // namespace base::fs
