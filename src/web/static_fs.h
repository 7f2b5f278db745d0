#pragma once

// The web client's files, embedded in the program at build time.

#include <span>
#include <string_view>

namespace web {

struct StaticFile {
    std::string_view name;  // "index.html", "app.js" or "style.css"
    std::string_view data;
};

// The read-only file set served at the site root.
std::span<const StaticFile> staticFS();

}  // namespace web
