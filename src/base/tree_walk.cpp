#include "base/tree_walk.h"

#include <algorithm>

namespace base::fs {
namespace {

// Folder descriptors kept open for the deepest levels of the walk; a folder
// further up is reopened through ".." when the walk returns to it, or by name
// from the root when a link led below it.
constexpr std::size_t kOpenLevels = 8;

}  // namespace

TreeWalk::TreeWalk(std::string_view root, std::span<const std::string> only) : root_(root) {
    auto dir = Dir::Open(root);
    auto entries = dir ? dir->Read() : std::unexpected(dir.error());
    if (!entries) return;
    Level top;
    top.id = dir->Details().id;
    top.dir = std::move(*dir);
    top.entries = std::move(*entries);
    if (!only.empty()) {
        std::erase_if(top.entries, [&](const Entry& e) {
            return std::ranges::find(only, e.name) == only.end();
        });
    }
    levels_.push_back(std::move(top));
}

TreeWalk::TreeWalk(TreeWalk&&) noexcept = default;
TreeWalk& TreeWalk::operator=(TreeWalk&&) noexcept = default;
TreeWalk::~TreeWalk() = default;

// Reopens the folder of `levels_[k]` from the nearest open folder above it
// (or from the root), checking that the name still leads to the same folder.
bool TreeWalk::reopen(std::size_t k) {
    std::size_t j = k;
    while (j > 0 && !levels_[j].dir) --j;
    std::optional<Dir> cur;
    if (j == 0 && !levels_[0].dir) {
        auto d = Dir::Open(root_);
        if (!d) return false;
        cur = std::move(*d);
    }
    const Dir* at = cur ? &*cur : &*levels_[j].dir;
    for (std::size_t i = j + 1; i <= k; ++i) {
        auto d = at->OpenDir(levels_[i].name);
        if (!d) return false;
        cur = std::move(*d);
        at = &*cur;
    }
    if (!cur) return true;
    if (!(cur->Details().id == levels_[k].id)) return false;
    levels_[k].dir = std::move(cur);
    return true;
}

bool TreeWalk::Next() {
    while (!levels_.empty()) {
        Level& level = levels_.back();
        if (level.next == level.entries.size()) {
            std::optional<Dir> done = std::move(level.dir);
            levels_.pop_back();
            // Back up one level: ".." of the folder just finished is its
            // parent unless a link led into it, which the identity shows.
            if (done && !levels_.empty() && !levels_.back().dir) {
                auto up = done->OpenDir("..");
                if (up && up->Details().id == levels_.back().id) {
                    levels_.back().dir = std::move(*up);
                }
            }
            continue;
        }
        if (!level.dir && !reopen(levels_.size() - 1)) {
            levels_.pop_back();  // gone or replaced meanwhile: the rest of it is left out
            continue;
        }
        Entry& entry = level.entries[level.next++];
        if (!entry.info.IsFile() && !entry.info.IsDir()) continue;
        // path_ still begins with this level's folder: the entry before was
        // in it or below it, or was the folder itself, which lacks the "/".
        path_.resize(level.prefixLen);
        if (!path_.empty()) path_.back() = '/';
        nameAt_ = path_.size();
        path_ += entry.name;
        holder_ = levels_.size() - 1;
        loop_ = false;
        if (entry.info.IsFile()) {
            info_ = entry.info;
            return true;
        }
        auto child = level.dir->OpenDir(entry.name);
        if (!child) continue;
        info_ = child->Details();
        // A folder link back to a folder above is met, not walked for ever.
        loop_ = std::ranges::any_of(levels_, [&](const Level& l) { return l.id == info_.id; });
        if (loop_) return true;
        auto entries = child->Read();
        if (!entries) continue;
        Level next;
        next.dir = std::move(*child);
        next.name = std::move(entry.name);
        next.prefixLen = path_.size() + 1;
        next.id = info_.id;
        next.entries = std::move(*entries);
        levels_.push_back(std::move(next));
        if (levels_.size() > kOpenLevels) levels_[levels_.size() - 1 - kOpenLevels].dir.reset();
        return true;
    }
    return false;
}

}  // namespace base::fs
