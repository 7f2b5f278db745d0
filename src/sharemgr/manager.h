#pragma once

// The share registry: which paths are shared, under which identifiers, and the
// access PIN, persisted in the document shares.json.
//
// Thread safety: every method may be called from any thread. One
// reader-writer lock guards the records and the PIN; the document is written
// under the write lock. Records are immutable and outlive their removal.

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/paths.h"
#include "sharemgr/types.h"

namespace sharemgr {

class Manager;

// The registry in ConfigDir()/shares.json; creates the folder (0755).
base::Result<std::unique_ptr<Manager>> NewManager();
// The registry in `configFile`; creates its folder and loads it. A missing
// document gives an empty registry, and so does one that cannot be read,
// which is kept aside under a dated name (DamagedDocument) and never
// overwritten. What killed writes left of it is removed.
base::Result<std::unique_ptr<Manager>> NewManagerWithConfigPath(std::string configFile);

// The identifier of a path: the first 8 bytes of SHA-256 of its share key, as
// 16 lower-case hex digits.
std::string generateID(std::string_view path, base::paths::Flavor f);

// The error of a sub-path with a name the flavour does not store as written
// (base::paths::IsStorableName); its code is std::errc::invalid_argument.
inline constexpr std::string_view kInvalidName = "invalid path: name not allowed";

// Lexical part of ResolveVirtualPath: maps `subPath` inside `item` to a real
// path, or fails with "access denied: path traversal detected",
// kInvalidName, "access denied: outside shared folder" or "item is a single
// file, subpath not allowed".
base::Result<std::string> ResolveInItem(const SharedItem& item, std::string_view subPath,
                                        base::paths::Flavor f);

class Manager {
 public:
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;
    ~Manager();

    // Shares a path (made absolute first). Sharing a path again returns the
    // first record and does not rewrite the document. Errors: "invalid path:
    // %w", "path does not exist: %w".
    base::Result<std::shared_ptr<const SharedItem>> AddShare(std::string_view path);
    // Unshares a path; it need not exist any more. Errors: "invalid path: %w",
    // "path is not shared".
    base::Status RemoveShare(std::string_view path);
    // All records, ordered by share key.
    std::vector<std::shared_ptr<const SharedItem>> GetShares() const;
    bool IsShared(std::string_view path) const;

    // Replaces the state by the document's. On a read or decode error the
    // registry is left as it was.
    base::Status Load();
    // Where the document was kept when it could not be read at the start
    // ("shares.json.damaged-20261216-124500"; the document itself when it
    // could not be moved, and then it is never written); "" when it was
    // read or missing.
    const std::string& DamagedDocument() const { return damaged; }

    struct Resolved {
        std::string path;
        std::shared_ptr<const SharedItem> item;
    };
    // Maps a share identifier (exact match) and a client's sub-path to a real
    // path that never leaves the share. Errors, checked in this order: "share
    // not found", then those of ResolveInItem. Does not touch the disk.
    base::Result<Resolved> ResolveVirtualPath(std::string_view shareID,
                                              std::string_view subPath) const;

    // Sets the PIN (white space trimmed; empty turns protection off) and
    // writes the document.
    void SetPIN(std::string_view pin);
    // The stored form: "" when no PIN is set, never the PIN itself.
    std::string GetPIN() const;
    // True when no PIN is set or `candidate` (trimmed) matches it. Verified
    // candidates are remembered until the next SetPIN.
    bool VerifyPIN(std::string_view candidate) const;
    // True when no PIN is set or `candidate` verified before (or was set as
    // the PIN by this process): a check that costs no hash.
    bool RecallsPIN(std::string_view candidate) const;

    const std::string& ConfigFile() const { return configFile; }

    // For tests: true when the two maps hold the same records, each under its
    // share key and its identifier.
    bool CheckInvariants() const;

 private:
    friend base::Result<std::unique_ptr<Manager>> NewManagerWithConfigPath(std::string);
    explicit Manager(std::string configFile);
    // Load at the start, with what it finds damaged or left over handled.
    void loadAtStart();

    base::Status saveUnlocked();
    std::string cacheKey(std::string_view stored, std::string_view candidate) const;

    mutable std::shared_mutex mu;
    std::map<std::string, std::shared_ptr<const SharedItem>> shares;  // by share key
    std::unordered_map<std::string, std::shared_ptr<const SharedItem>> sharesByID;
    std::string configFile;
    std::string damaged;        // see DamagedDocument
    bool keepDocument = false;  // the damaged document could not be moved
    std::string pin;

    // Keyed hashes of candidates that verified against the current PIN.
    struct PinCache;
    std::unique_ptr<PinCache> pinCache;
};

}  // namespace sharemgr
