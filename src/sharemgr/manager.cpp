#include "sharemgr/manager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <unordered_set>

#include "base/appdata.h"
#include "base/crypto.h"
#include "base/fs.h"
#include "base/text.h"
#include "sharemgr/pin.h"

namespace sharemgr {
namespace {

using base::paths::Flavor;

Flavor Native() { return base::paths::NativeFlavor(); }

// The parent folder of a document path, or "" when it has none.
std::string ParentDir(const std::string& file) {
    return base::fs::FromPath(base::fs::ToPath(file).parent_path());
}

}  // namespace

struct Manager::PinCache {
    // Candidates are remembered by a keyed hash, never in the clear, under a
    // key that lives only in this process.
    const std::string key = base::crypto::RandomBytes(32);
    std::mutex mu;
    std::unordered_set<std::string> verified;
};

// Only a candidate that verified is remembered; one PIN has one such
// candidate, so the bound is reached only across many PIN changes.
constexpr size_t kMaxCachedCandidates = 64;

std::string generateID(std::string_view path, Flavor f) {
    auto digest = base::crypto::Sha256(base::paths::ShareKey(path, f));
    return base::crypto::Hex({reinterpret_cast<const char*>(digest.data()), 8});
}

base::Result<std::string> ResolveInItem(const SharedItem& item, std::string_view subPath,
                                        Flavor f) {
    if (subPath.starts_with('/')) subPath.remove_prefix(1);
    std::string rooted;
    rooted.reserve(subPath.size() + 1);
    rooted += '/';
    rooted += subPath;
    const std::string cleaned = base::paths::Clean(rooted, f);
    // Rooted cleaning already removes every climbing "..", but a sub-path
    // that starts with two separators is read as a UNC volume and keeps them.
    // A NUL byte would end the name at the system call and make the path
    // name something other than what was checked ("a.txt\0.jpg").
    if (cleaned.starts_with("..") || cleaned.find("/../") != std::string::npos ||
        cleaned.find("\\..\\") != std::string::npos || cleaned.find('\0') != std::string::npos) {
        return base::Fail("access denied: path traversal detected");
    }
    // A name the system would read as another file (a stream of one, a
    // device, a name with its trailing dots cut) is refused rather than
    // answered for something other than what was asked.
    if (!base::paths::HasStorableNames(cleaned, f)) {
        return std::unexpected(base::Error(std::string(kInvalidName),
                                           std::make_error_code(std::errc::invalid_argument)));
    }
    if (item.IsDir) {
        std::string target = base::paths::Join(item.Path, cleaned, f);
        auto rel = base::paths::Rel(item.Path, target, f);
        const char sep = f == Flavor::kWindows ? '\\' : '/';
        if (!rel || *rel == ".." || rel->starts_with(std::string("..") + sep)) {
            return base::Fail("access denied: outside shared folder");
        }
        return target;
    }
    if (cleaned == "\\" || cleaned == "/" || cleaned == ".") return item.Path;
    return base::Fail("item is a single file, subpath not allowed");
}

base::Result<std::unique_ptr<Manager>> NewManager() {
    std::string dir = base::appdata::ConfigDir();
    if (auto s = base::fs::MkdirAll(dir); !s) {
        return base::Fail("failed to create config dir", s.error());
    }
    return NewManagerWithConfigPath(base::paths::Join(dir, "shares.json", Native()));
}

base::Result<std::unique_ptr<Manager>> NewManagerWithConfigPath(std::string configFile) {
    if (std::string dir = ParentDir(configFile); !dir.empty()) {
        if (auto s = base::fs::MkdirAll(dir); !s) {
            return base::Fail("failed to create config dir", s.error());
        }
    }
    std::unique_ptr<Manager> m(new Manager(std::move(configFile)));
    m->loadAtStart();
    return m;
}

void Manager::loadAtStart() {
    if (auto dir = base::fs::Dir::Open(ParentDir(configFile))) {
        dir->RemoveStaleWrites(base::paths::Base(configFile, Native()));
    }
    auto loaded = Load();
    // A missing document is an empty registry; one that cannot be read is
    // never overwritten, or the shares and the PIN in it would be lost.
    if (loaded || base::fs::Classify(loaded.error()) == base::fs::Failure::kNotFound) return;
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const auto day = std::chrono::floor<std::chrono::days>(now);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss time(now - day);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02u%02u-%02d%02d%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    std::string aside = configFile + ".damaged-" + stamp;
    for (int n = 2; base::fs::Stat(aside); ++n) {
        aside = configFile + ".damaged-" + stamp + "-" + std::to_string(n);
    }
    std::error_code ec;
    std::filesystem::rename(base::fs::ToPath(configFile), base::fs::ToPath(aside), ec);
    damaged = ec ? configFile : aside;
    keepDocument = static_cast<bool>(ec);
}

Manager::Manager(std::string file) : configFile(std::move(file)), pinCache(new PinCache) {}

Manager::~Manager() = default;

base::Result<std::shared_ptr<const SharedItem>> Manager::AddShare(std::string_view path) {
    // The slow calls to the operating system run before the lock is taken.
    auto abs = base::paths::Abs(path);
    if (!abs) return base::Fail("invalid path", abs.error());
    auto info = base::fs::Stat(*abs);
    if (!info) return base::Fail("path does not exist", info.error());

    std::unique_lock lock(mu);
    std::string key = base::paths::ShareKey(*abs, Native());
    if (auto it = shares.find(key); it != shares.end()) return it->second;
    auto item = std::make_shared<SharedItem>();
    item->ID = generateID(*abs, Native());
    item->Path = *abs;
    item->Name = base::paths::Base(*abs, Native());
    // A drive's root is named by its letter ("C:"), not by its separator.
    if (Native() == base::paths::Flavor::kWindows && item->Name == "\\") {
        item->Name = std::string(base::paths::VolumeName(*abs, Native()));
    }
    item->IsDir = info->IsDir();
    item->Size = info->size;
    item->AddedAt = base::time::Now();
    std::shared_ptr<const SharedItem> record = std::move(item);
    shares[key] = record;
    sharesByID[record->ID] = record;
    // A failed write keeps the change in memory; the next write stores it.
    (void)saveUnlocked();
    return record;
}

base::Status Manager::RemoveShare(std::string_view path) {
    auto abs = base::paths::Abs(path);
    if (!abs) return base::Fail("invalid path", abs.error());
    std::string key = base::paths::ShareKey(*abs, Native());
    std::unique_lock lock(mu);
    auto it = shares.find(key);
    if (it == shares.end()) return base::Fail("path is not shared");
    if (auto byID = sharesByID.find(it->second->ID);
        byID != sharesByID.end() && byID->second == it->second) {
        sharesByID.erase(byID);
    }
    shares.erase(it);
    (void)saveUnlocked();
    return {};
}

std::vector<std::shared_ptr<const SharedItem>> Manager::GetShares() const {
    std::shared_lock lock(mu);
    std::vector<std::shared_ptr<const SharedItem>> out;
    out.reserve(shares.size());
    for (const auto& [key, item] : shares) out.push_back(item);
    return out;
}

bool Manager::IsShared(std::string_view path) const {
    auto abs = base::paths::Abs(path);
    if (!abs) return false;
    std::string key = base::paths::ShareKey(*abs, Native());
    std::shared_lock lock(mu);
    return shares.contains(key);
}

base::Status Manager::Load() {
    std::unique_lock lock(mu);
    auto text = base::fs::ReadFile(configFile);
    if (!text) return std::unexpected(text.error());
    auto config = DecodeConfig(*text);
    if (!config) return std::unexpected(config.error());

    // A PIN in the clear from an older document is hashed at once, so the
    // next write holds only the stored form. It is trimmed like every PIN
    // and candidate, or blanks around it would make it impossible to enter.
    if (!config->PIN.empty() && !pin::IsStoredForm(config->PIN)) {
        std::string_view clear = base::TrimSpace(config->PIN);
        pin = clear.empty() ? std::string() : pin::Hash(clear);
    } else {
        pin = config->PIN;
    }
    {
        std::lock_guard cacheLock(pinCache->mu);
        pinCache->verified.clear();
    }
    shares.clear();
    sharesByID.clear();
    for (const auto& [ignoredKey, item] : config->Shares) {
        if (!base::fs::Stat(item->Path)) continue;  // gone since it was shared
        // An edited document may name one path twice (in two spellings) or
        // reuse an identifier. The first record wins: a second one would
        // leave an identifier without its record, still resolving after the
        // path is unshared.
        std::string key = base::paths::ShareKey(item->Path, Native());
        if (shares.contains(key) || sharesByID.contains(item->ID)) continue;
        shares[std::move(key)] = item;
        sharesByID[item->ID] = item;
    }
    return {};
}

base::Status Manager::saveUnlocked() {
    if (keepDocument) return base::Fail("the registry document could not be read or kept aside");
    Config c;
    c.Shares.insert(shares.begin(), shares.end());
    c.PIN = pin;
    // The PIN's hash is in it: other accounts of the PC must not read it.
    return base::fs::WriteFileAtomic(configFile, EncodeConfig(c), base::fs::Readers::kOwnerOnly);
}

base::Result<Manager::Resolved> Manager::ResolveVirtualPath(std::string_view shareID,
                                                            std::string_view subPath) const {
    std::shared_ptr<const SharedItem> item;
    {
        std::shared_lock lock(mu);
        if (auto it = sharesByID.find(std::string(shareID)); it != sharesByID.end()) {
            item = it->second;
        }
    }
    if (!item) return base::Fail("share not found");
    auto path = ResolveInItem(*item, subPath, Native());
    if (!path) return std::unexpected(path.error());
    return Resolved{std::move(*path), std::move(item)};
}

void Manager::SetPIN(std::string_view newPIN) {
    std::string_view trimmed = base::TrimSpace(newPIN);
    // Hashing takes tens of milliseconds: do it before taking the lock so that
    // readers are not held up.
    std::string stored = trimmed.empty() ? std::string() : pin::Hash(trimmed);
    std::string key = trimmed.empty() ? std::string() : cacheKey(stored, trimmed);
    {
        std::unique_lock lock(mu);
        pin = std::move(stored);
        (void)saveUnlocked();
    }
    // The new PIN is known right here: it needs no hash to be checked later.
    std::lock_guard cacheLock(pinCache->mu);
    pinCache->verified.clear();
    if (!key.empty()) pinCache->verified.insert(std::move(key));
}

std::string Manager::GetPIN() const {
    std::shared_lock lock(mu);
    return pin;
}

std::string Manager::cacheKey(std::string_view stored, std::string_view candidate) const {
    // The stored form is part of the key, so a candidate verified against an
    // earlier PIN can never count for a later one.
    std::string data(stored);
    data += '\0';
    data += candidate;
    auto mac = base::crypto::HmacSha256(pinCache->key, data);
    return std::string(mac.begin(), mac.end());
}

bool Manager::RecallsPIN(std::string_view candidate) const {
    std::string stored = GetPIN();
    if (stored.empty()) return true;
    std::string_view trimmed = base::TrimSpace(candidate);
    if (trimmed.empty()) return false;
    std::string key = cacheKey(stored, trimmed);
    std::lock_guard cacheLock(pinCache->mu);
    return pinCache->verified.contains(key);
}

bool Manager::VerifyPIN(std::string_view candidate) const {
    if (RecallsPIN(candidate)) return true;
    std::string stored = GetPIN();
    std::string_view trimmed = base::TrimSpace(candidate);
    if (trimmed.empty() || !pin::Matches(stored, trimmed)) return false;
    std::lock_guard cacheLock(pinCache->mu);
    if (pinCache->verified.size() >= kMaxCachedCandidates) pinCache->verified.clear();
    pinCache->verified.insert(cacheKey(stored, trimmed));
    return true;
}

bool Manager::CheckInvariants() const {
    std::shared_lock lock(mu);
    if (shares.size() != sharesByID.size()) return false;
    for (const auto& [key, item] : shares) {
        if (key != base::paths::ShareKey(item->Path, Native())) return false;
        auto it = sharesByID.find(item->ID);
        if (it == sharesByID.end() || it->second != item) return false;
    }
    return true;
}

}  // namespace sharemgr
