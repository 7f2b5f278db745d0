#pragma once

// Test support: a fresh temporary folder, removed with everything in it when
// the object goes out of scope.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

namespace testing_support {

class TempDir {
   public:
    TempDir() {
        std::random_device rd;
        std::filesystem::path base = std::filesystem::temp_directory_path();
        for (;;) {
            path_ = base / ("zent-test-" + std::to_string(rd()));
            if (std::filesystem::create_directory(path_)) break;
        }
    }
    ~TempDir() {
        std::error_code ec;
        // Tests may leave read-only entries behind; make them writable first.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The folder as UTF-8 text.
    std::string str() const {
        auto u8 = path_.u8string();
        return std::string(u8.begin(), u8.end());
    }

    // Writes `content` to the relative `name`, creating parent folders.
    std::filesystem::path Write(std::string_view name, std::string_view content) const {
        std::filesystem::path p = path_ / std::filesystem::path(std::u8string(name.begin(), name.end()));
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(content.data(), content.size());
        return p;
    }
    // The content of the relative `name`; "" when it cannot be read.
    std::string Read(std::string_view name) const {
        std::ifstream in(path_ / std::filesystem::path(std::u8string(name.begin(), name.end())),
                         std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::path Mkdir(std::string_view name) const {
        std::filesystem::path p = path_ / std::filesystem::path(std::u8string(name.begin(), name.end()));
        std::filesystem::create_directories(p);
        return p;
    }

   private:
    std::filesystem::path path_;
};

}  // namespace testing_support
