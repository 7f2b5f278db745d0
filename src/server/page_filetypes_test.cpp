// The page's table of file types is the server's: generated from it, embedded
// with the page, and the only list of extensions among the page's scripts.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>

#include "base/filetypes.h"
#include "base/json.h"
#include "web/static_fs.h"

namespace server {
namespace {

namespace ft = base::filetypes;

std::string_view pageFile(std::string_view name) {
    for (const web::StaticFile& f : web::staticFS()) {
        if (f.name == name) return f.data;
    }
    return {};
}

TEST(PageFileTypes, TheModuleHoldsTheServersTableRowForRow) {
    const std::string_view module = pageFile("filetypes.js");
    ASSERT_FALSE(module.empty()) << "the page has no filetypes.js";
    const std::size_t open = module.find("FILE_TYPES = ");
    ASSERT_NE(open, std::string_view::npos);
    auto table = base::json::DecodeFirst(module.substr(open + 13));
    ASSERT_TRUE(table.has_value()) << table.error().Message();
    ASSERT_TRUE(table->is_object());
    EXPECT_EQ(table->size(), ft::All().size());
    for (const ft::FileType& row : ft::All()) {
        SCOPED_TRACE(row.ext);
        const std::string ext(row.ext);
        ASSERT_TRUE(table->contains(ext));
        const auto& page = (*table)[ext];
        EXPECT_EQ(page.value("kind", ""), ft::KindName(row.kind));
        EXPECT_EQ(page.value("thumbnail", !row.thumbnail), row.thumbnail);
        EXPECT_EQ(page.value("preview", "?"), ft::PreviewName(row.preview));
    }
}

// Extensions in quotes in a script other than the generated one are a list
// kept by hand beside the table (one alone is a comparison). The names of
// kinds and previews ("text") are words of the table itself.
TEST(PageFileTypes, NoScriptKeepsAListOfExtensions) {
    const std::regex quoted(R"(['"]([a-z0-9]{1,5})['"])");
    int scripts = 0;
    for (const web::StaticFile& f : web::staticFS()) {
        if (!f.name.ends_with(".js") || f.name == "filetypes.js") continue;
        ++scripts;
        const std::string text(f.data);
        std::set<std::string> named;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), quoted);
             it != std::sregex_iterator(); ++it) {
            const std::string word = (*it)[1];
            const bool tableWord = std::ranges::any_of(ft::All(), [&](const ft::FileType& row) {
                return ft::KindName(row.kind) == word || ft::PreviewName(row.preview) == word;
            });
            if (!tableWord && ft::ByExtension("." + word)) named.insert(word);
        }
        EXPECT_LE(named.size(), 1u) << f.name << " names the extensions "
                                    << ::testing::PrintToString(named);
    }
    EXPECT_GT(scripts, 0);
}

}  // namespace
}  // namespace server
