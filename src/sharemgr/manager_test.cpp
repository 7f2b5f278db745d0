/*
 * Portable tests of the share registry, run with the platform's native path flavour. They cover
 * the exact JSON form of the document, how different spellings of a path collapse to one share
 * key, relative and root paths, removal, virtual path resolution, loading hand-written documents,
 * damaged documents and leftover temporaries, PIN hashing and the memory of verified candidates,
 * and consistency under concurrent use. ManagerTest gives each test a fresh TempDir and builds the
 * paths, the config file and the document inside it. Open makes a new Manager on the same config
 * file, so reopening shows what was persisted. Branches on kNative hold the Windows expectations
 * for case folding and separators.
 */
#include "sharemgr/manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "base/fs.h"
#include "base/paths.h"
#include "testing/temp_dir.h"

namespace sharemgr {
namespace {

using base::paths::Flavor;

// Evaluated once; tests compare against it to choose Windows or POSIX expectations.
const Flavor kNative = base::paths::NativeFlavor();

// The escaped JSON string literal of s, in the form the document writes a key or path; used to
// build expected documents.
std::string Quote(const std::string& s) { return base::json::Compact(base::json::Value(s)); }

class ManagerTest : public ::testing::Test {
 protected:
    std::string Path(std::string_view rel) const {
        return base::paths::Join(dir_.str(), rel, kNative);
    }
    // The nested folders do not exist yet, so each Open also exercises folder creation.
    std::string ConfigFile() const { return Path("config/zent-share/shares.json"); }
    // Records a test failure with the factory's message when opening fails.
    std::unique_ptr<Manager> Open() const {
        auto m = NewManagerWithConfigPath(ConfigFile());
        EXPECT_TRUE(m) << m.error().Message();
        return std::move(*m);
    }
    bool DocumentExists() const { return std::filesystem::exists(base::fs::ToPath(ConfigFile())); }
    // A missing or unreadable document becomes the marker text, so comparisons fail with a visible
    // value.
    std::string Document() const { return base::fs::ReadFile(ConfigFile()).value_or("<missing>"); }
    // Creates the folder first, then writes atomically, so a test can set up the document before
    // Open reads it.
    void WriteDocument(std::string_view text) const {
        base::fs::MkdirAll(Path("config/zent-share")).value();
        base::fs::WriteFileAtomic(ConfigFile(), text).value();
    }

    testing_support::TempDir dir_;
};

// Fixes the encoder's layout: two-space indentation, the field order id, path, name, is_dir, size,
// added_at, pin after shares, and the timestamp written back with its offset and all its
// fractional digits. The key is the lower-case share key, while path keeps its case.
TEST(EncodeConfig, WritesTheDocumentForm) {
    auto item = std::make_shared<SharedItem>();
    item->ID = "dea903ed497ba8e9";
    item->Path = "D:\\Data";
    item->Name = "Data";
    item->IsDir = true;
    item->AddedAt = base::time::ParseRFC3339("2025-03-14T09:26:53.5897932+01:00").value();
    Config c;
    c.Shares["d:\\data"] = item;
    EXPECT_EQ(EncodeConfig(c), R"({
  "shares": {
    "d:\\data": {
      "id": "dea903ed497ba8e9",
      "path": "D:\\Data",
      "name": "Data",
      "is_dir": true,
      "size": 0,
      "added_at": "2025-03-14T09:26:53.5897932+01:00"
    }
  },
  "pin": ""
})");
    // An empty config still writes both fields, with an empty object for shares.
    EXPECT_EQ(EncodeConfig(Config{}), "{\n  \"shares\": {},\n  \"pin\": \"\"\n}");
}

// Opening creates the folder but writes nothing. The first write comes from clearing a PIN of
// spaces only, which trims to empty, and yields the empty document.
TEST_F(ManagerTest, StartsEmptyWithoutWritingADocument) {
    auto m = Open();
    EXPECT_TRUE(m->GetShares().empty());
    EXPECT_EQ(m->GetPIN(), "");
    EXPECT_TRUE(std::filesystem::is_directory(base::fs::ToPath(Path("config/zent-share"))));
    EXPECT_FALSE(DocumentExists());
    m->SetPIN("  ");
    EXPECT_EQ(Document(), "{\n  \"shares\": {},\n  \"pin\": \"\"\n}");
}

// The expected text is built from the record's own fields, because the path, key, identifier and
// time depend on the temp dir and the clock.
TEST_F(ManagerTest, DocumentForOneFolderIsExact) {
    dir_.Mkdir("data/Photos");
    auto m = Open();
    auto item = m->AddShare(Path("data/Photos")).value();
    const std::string key = base::paths::ShareKey(item->Path, kNative);
    EXPECT_EQ(item->Path, Path("data/Photos"));
    EXPECT_EQ(item->Name, "Photos");
    EXPECT_TRUE(item->IsDir);
    EXPECT_EQ(item->Size, 0);
    EXPECT_EQ(item->ID, generateID(item->Path, kNative));
    const std::string want = "{\n  \"shares\": {\n    " + Quote(key) + ": {\n      \"id\": \"" +
                             item->ID + "\",\n      \"path\": " + Quote(item->Path) +
                             ",\n      \"name\": \"Photos\",\n      \"is_dir\": true,\n"
                             "      \"size\": 0,\n      \"added_at\": \"" +
                             base::time::FormatRFC3339(item->AddedAt) +
                             "\"\n    }\n  },\n  \"pin\": \"\"\n}";
    EXPECT_EQ(Document(), want);
    // No temporary files are left beside the document.
    EXPECT_EQ(std::distance(
                  std::filesystem::directory_iterator(base::fs::ToPath(Path("config/zent-share"))),
                  std::filesystem::directory_iterator()),
              1);
}

TEST_F(ManagerTest, MarkupCharactersAreEscapedInTheDocument) {
    // Windows names cannot hold "<" or ">".
    const std::string name = kNative == Flavor::kWindows ? "data/a&c.txt" : "data/a<b>&c.txt";
    const std::string escaped =
        kNative == Flavor::kWindows ? "a\\u0026c.txt" : "a\\u003cb\\u003e\\u0026c.txt";
    dir_.Write(name, "12345");
    auto m = Open();
    auto item = m->AddShare(Path(name)).value();
    EXPECT_FALSE(item->IsDir);
    // A file share records its byte size; the folder share above records 0.
    EXPECT_EQ(item->Size, 5);
    const std::string doc = Document();
    EXPECT_NE(doc.find(escaped), std::string::npos) << doc;
    EXPECT_EQ(doc.find_first_of("<>&"), std::string::npos);
}

// Every spelling maps to the same share key, so AddShare returns the very first record (the same
// pointer). The document is deleted after the first add, so its absence at the end proves no later
// add wrote it.
TEST_F(ManagerTest, SpellingsOfOneFolderGiveOneRecordAndOneWrite) {
    dir_.Mkdir("data/Data/x");
    auto m = Open();
    auto first = m->AddShare(Path("data/Data")).value();
    ASSERT_TRUE(DocumentExists());
    std::filesystem::remove(base::fs::ToPath(ConfigFile()));
    std::vector<std::string> spellings = {Path("data/Data") + "/", dir_.str() + "//data/Data",
                                          Path("data/Data") + "/./x/.."};
    // Windows keys fold case and accept backslashes, so these extra spellings apply only there.
    if (kNative == Flavor::kWindows) {
        spellings.push_back(base::paths::ShareKey(Path("data/Data"), kNative));  // lower case
        spellings.push_back(Path("data/DATA") + "\\");
    }
    for (const auto& s : spellings) {
        SCOPED_TRACE(s);
        auto again = m->AddShare(s);
        ASSERT_TRUE(again) << again.error().Message();
        EXPECT_EQ(again->get(), first.get());
    }
    EXPECT_EQ(m->GetShares().size(), 1u);
    EXPECT_FALSE(DocumentExists()) << "sharing again must not rewrite the document";
}

// The working directory belongs to the whole process. It is restored right after the call and
// before any ASSERT can return early.
TEST_F(ManagerTest, RelativePathIsSharedAsItsAbsoluteForm) {
    dir_.Mkdir("data/rel");
    auto m = Open();
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(base::fs::ToPath(Path("data")));
    // Read back from the OS rather than built, so the expectation uses the same form of the
    // working directory that AddShare sees.
    const std::string cwd = base::fs::FromPath(std::filesystem::current_path());
    auto item = m->AddShare("rel");
    std::filesystem::current_path(old);
    ASSERT_TRUE(item) << item.error().Message();
    EXPECT_EQ((*item)->Path, base::paths::Join(cwd, "rel", kNative));
    EXPECT_EQ((*item)->Name, "rel");
}

// The error carries the code no_such_file_or_directory as well as the message prefix. Nothing is
// recorded, and nothing is written.
TEST_F(ManagerTest, MissingPathIsRefused) {
    auto m = Open();
    auto got = m->AddShare(Path("data/nothing"));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Message().starts_with("path does not exist: "))
        << got.error().Message();
    EXPECT_EQ(got.error().Code(), std::errc::no_such_file_or_directory);
    EXPECT_TRUE(m->GetShares().empty());
    EXPECT_FALSE(DocumentExists());
}

// The document is deleted before the failed removal, which shows that unsharing an unknown path
// writes nothing.
TEST_F(ManagerTest, RemoveShare) {
    dir_.Mkdir("data/Gone");
    dir_.Mkdir("data/Kept");
    auto m = Open();
    m->AddShare(Path("data/Gone")).value();
    auto kept = m->AddShare(Path("data/Kept")).value();

    std::filesystem::remove(base::fs::ToPath(ConfigFile()));
    auto missing = m->RemoveShare(Path("data/Other"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Message(), "path is not shared");
    EXPECT_FALSE(DocumentExists());

    // A deleted folder can still be unshared.
    std::filesystem::remove(base::fs::ToPath(Path("data/Gone")));
    // Another spelling of the same folder: different case on Windows, a trailing separator
    // elsewhere.
    const std::string spelling =
        kNative == Flavor::kWindows ? Path("DATA/GONE") : Path("data/Gone") + "/";
    ASSERT_TRUE(m->RemoveShare(spelling));
    ASSERT_EQ(m->GetShares().size(), 1u);
    // The same pointer: the surviving record is the object AddShare returned.
    EXPECT_EQ(m->GetShares()[0], kept);
    EXPECT_TRUE(m->CheckInvariants());
    EXPECT_EQ(Document().find("Gone"), std::string::npos);
    EXPECT_FALSE(m->IsShared(Path("data/Gone")));
    EXPECT_TRUE(m->IsShared(Path("data/Kept/")));
}

// Mixed case and a name that extends another (b, B2) make the order depend on the share key rather
// than on insertion order.
TEST_F(ManagerTest, SharesAreListedByShareKey) {
    for (const char* name : {"data/b", "data/C", "data/a", "data/B2"}) dir_.Mkdir(name);
    auto m = Open();
    for (const char* name : {"data/b", "data/C", "data/a", "data/B2"})
        m->AddShare(Path(name)).value();
    std::vector<std::string> keys;
    for (const auto& item : m->GetShares())
        keys.push_back(base::paths::ShareKey(item->Path, kNative));
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(keys.size(), 4u);
}

// A drive's root is named by its letter, the Linux root by its separator.
TEST_F(ManagerTest, RootIsNamedByItsDriveOrSeparator) {
    // Sharing a root needs no setup. The path is stored as given, trailing separator included.
    const std::string root = kNative == Flavor::kWindows ? "C:\\" : "/";
    auto m = Open();
    auto item = m->AddShare(root).value();
    EXPECT_EQ(item->Path, root);
    EXPECT_EQ(item->Name, kNative == Flavor::kWindows ? "C:" : "/");
}

// A leading separator in the sub-path is accepted and joined under the folder. An empty sub-path
// gives the share's own path, and it is the only sub-path a single-file share accepts.
TEST_F(ManagerTest, ResolveVirtualPath) {
    dir_.Write("data/share/docs/a.txt", "a");
    dir_.Write("data/one.txt", "1");
    auto m = Open();
    auto folder = m->AddShare(Path("data/share")).value();
    auto file = m->AddShare(Path("data/one.txt")).value();

    auto got = m->ResolveVirtualPath(folder->ID, "/docs/a.txt").value();
    EXPECT_EQ(got.path, Path("data/share/docs/a.txt"));
    EXPECT_EQ(got.item, folder);
    EXPECT_EQ(m->ResolveVirtualPath(file->ID, "").value().path, Path("data/one.txt"));
    EXPECT_EQ(m->ResolveVirtualPath(file->ID, "x").error().Message(),
              "item is a single file, subpath not allowed");

    std::string upper = folder->ID;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Identifiers must match exactly, so an unknown one, the right one in upper case and an empty
    // one all miss. The sub-path would fail ResolveInItem's traversal check, so the error "share
    // not found" shows the identifier is checked first.
    for (const std::string& id : {std::string("0123456789abcdef"), upper, std::string()}) {
        SCOPED_TRACE(id);
        auto bad = m->ResolveVirtualPath(id, "//../x");  // the identifier is checked first
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().Message(), "share not found");
    }
}

// The hand-written document tests how lenient loading is. Field names match in any case (Shares,
// ID, pAtH, PIN), unknown fields and a null record are ignored, a key that is not the share key is
// accepted, and the record for a folder that does not exist is dropped.
TEST_F(ManagerTest, LoadReadsRecordsAsWritten) {
    dir_.Mkdir("data/Here");
    const std::string here = Path("data/Here");
    WriteDocument(
        R"({"Shares": {"whatever": {"ID": "00000000000000aa", "pAtH": )" + Quote(here) +
        R"(, "name": "Custom", "is_dir": false, "size": 42, "added_at": "2024-01-02T03:04:05.1+05:30", "extra": [1]},
"gone": {"id": "00000000000000bb", "path": )" +
        Quote(Path("data/Gone")) + R"(, "is_dir": true},
"nothing": null}, "PIN": "", "unknown": {"a": 1}})");
    auto m = Open();
    auto shares = m->GetShares();
    ASSERT_EQ(shares.size(), 1u);
    EXPECT_EQ(shares[0]->ID, "00000000000000aa");
    EXPECT_EQ(shares[0]->Path, here);
    EXPECT_EQ(shares[0]->Name, "Custom");  // taken as read, not recomputed
    EXPECT_FALSE(shares[0]->IsDir);
    EXPECT_EQ(shares[0]->Size, 42);
    EXPECT_EQ(base::time::FormatRFC3339(shares[0]->AddedAt), "2024-01-02T03:04:05.1+05:30");
    EXPECT_TRUE(m->CheckInvariants());
    EXPECT_EQ(m->ResolveVirtualPath("00000000000000aa", "").value().item, shares[0]);
    EXPECT_FALSE(m->ResolveVirtualPath("00000000000000bb", ""));

    // The next change writes the record back unchanged, without the gone one.
    m->SetPIN("");
    const std::string doc = Document();
    EXPECT_NE(doc.find("\"added_at\": \"2024-01-02T03:04:05.1+05:30\""), std::string::npos) << doc;
    // On writing, the record moves from the key "whatever" to its share key.
    EXPECT_NE(doc.find(Quote(base::paths::ShareKey(here, kNative)) + ": {"), std::string::npos);
    EXPECT_EQ(doc.find("00000000000000bb"), std::string::npos);
}

// The first record in document order, a, wins. The later record with the same identifier and the
// later record for the same folder are both dropped, so neither map holds an entry the other
// lacks.
TEST_F(ManagerTest, LoadKeepsTheFirstRecordOfAPathOrIdentifier) {
    dir_.Mkdir("data/Here");
    dir_.Mkdir("data/There");
    const std::string here = Path("data/Here");
    auto rec = [](std::string_view id, const std::string& path) {
        return R"({"id": ")" + std::string(id) + R"(", "path": )" + Quote(path) +
               R"(, "is_dir": true})";
    };
    // "b" reuses the identifier of "a"; "c" names the same folder as "a".
    WriteDocument(
        R"({"shares": {"a": )" + rec("00000000000000aa", here) + R"(, "b": )" +
        rec("00000000000000aa", Path("data/There")) + R"(, "c": )" +
        rec("00000000000000cc", here + std::string(1, kNative == Flavor::kWindows ? '\\' : '/')) +
        "}}");
    auto m = Open();
    EXPECT_TRUE(m->CheckInvariants());
    auto shares = m->GetShares();
    ASSERT_EQ(shares.size(), 1u);
    EXPECT_EQ(shares[0]->Path, here);
    // c's identifier was dropped with its record; it does not stay mapped to a's record.
    EXPECT_FALSE(m->ResolveVirtualPath("00000000000000cc", ""));

    // Unsharing the folder leaves no identifier that still reaches it.
    m->RemoveShare(here).value();
    EXPECT_FALSE(m->ResolveVirtualPath("00000000000000aa", ""));
    EXPECT_FALSE(m->ResolveVirtualPath("00000000000000cc", ""));
    EXPECT_TRUE(m->CheckInvariants());
}

// A document that cannot be read is kept aside, each under a name of its own,
// and never overwritten: the shares and the PIN in it are not lost.
TEST_F(ManagerTest, BrokenDocumentsGiveAnEmptyRegistryAndAreKeptAside) {
    dir_.Mkdir("data/Here");
    const std::string record =
        R"({"id": "00000000000000aa", "path": )" + Quote(Path("data/Here")) + "}";
    // Each document is unreadable in its own way: malformed JSON, trailing text, a PIN of the
    // wrong type, a size of the wrong type, a time in the wrong form, shares that are not an
    // object, and a top level that is not an object.
    const std::string docs[] = {
        "{not json",
        R"({"shares": {"k": )" + record + R"(}, "pin": "1234")" + "\n} trailing",
        R"({"shares": {"k": )" + record + R"(}, "pin": 1234})",
        R"({"shares": {"k": {"path": )" + Quote(Path("data/Here")) + R"(, "size": "big"}}})",
        R"({"shares": {"k": {"path": )" + Quote(Path("data/Here")) +
            R"(, "added_at": "yesterday"}}})",
        R"({"shares": [1]})",
        "[]",
    };
    // Collects the set-aside names to prove that each damaged document gets a distinct one.
    std::set<std::string> kept;
    for (const std::string& doc : docs) {
        SCOPED_TRACE(doc);
        WriteDocument(doc);
        auto m = Open();
        EXPECT_TRUE(m->GetShares().empty());
        EXPECT_EQ(m->GetPIN(), "");
        EXPECT_TRUE(m->VerifyPIN(""));
        const std::string aside = m->DamagedDocument();
        EXPECT_TRUE(aside.starts_with(ConfigFile() + ".damaged-")) << aside;
        EXPECT_TRUE(kept.insert(aside).second) << aside;
        // The damaged document was moved, not copied.
        EXPECT_FALSE(DocumentExists());
        // The write that follows must leave the kept copy byte for byte as it was.
        m->AddShare(Path("data/Here")).value();
        EXPECT_EQ(base::fs::ReadFile(aside).value_or("<missing>"), doc);
        // Reopening reads the new document, so the damaged name is reported only by the start that
        // found the damage.
        EXPECT_EQ(Open()->GetShares().size(), 1u);
        EXPECT_EQ(Open()->DamagedDocument(), "");
    }
}

// Temporaries of writes whose process has ended go at the next start, the
// older form that names no process too; other files stay.
TEST_F(ManagerTest, WritesLeftByEndedProcessesAreRemovedAtStart) {
    // Only the document's own name followed by .tmp- and a number, optionally followed by a dash
    // and another number, counts as a leftover here. A different base name, an empty part or a
    // non-numeric part keeps the file.
    WriteDocument("{}");
    const std::string folder = Path("config/zent-share");
    const std::string others[] = {"other.json.tmp-4000000-7", "shares.json.tmp-",
                                  "shares.json.tmp-x", "shares.json.tmp-1-x"};
    const std::string stale[] = {"shares.json.tmp-4000000-7", "shares.json.tmp-123456"};
    for (const auto& name : others) dir_.Write("config/zent-share/" + name, "kept");
    for (const auto& name : stale) dir_.Write("config/zent-share/" + name, "stale");
    Open();
    for (const auto& name : others) {
        EXPECT_TRUE(std::filesystem::exists(base::fs::ToPath(Path("config/zent-share/" + name))))
            << name;
    }
    for (const auto& name : stale) {
        EXPECT_FALSE(std::filesystem::exists(base::fs::ToPath(Path("config/zent-share/" + name))))
            << name;
    }
}

// Load on a live registry fails on the broken document and keeps the very record object that was
// there.
TEST_F(ManagerTest, LoadFailureLeavesTheRegistryAsItWas) {
    dir_.Mkdir("data/Here");
    auto m = Open();
    auto item = m->AddShare(Path("data/Here")).value();
    WriteDocument("{broken");
    EXPECT_FALSE(m->Load());
    ASSERT_EQ(m->GetShares().size(), 1u);
    EXPECT_EQ(m->GetShares()[0], item);
}

// White space around the PIN, a tab included, is trimmed before hashing. The stored form is an
// Argon2id encoded hash with its parameters, and neither it nor the document contains the PIN.
TEST_F(ManagerTest, PinIsStoredHashedAndVerified) {
    auto m = Open();
    m->SetPIN("  4711\t");
    const std::string stored = m->GetPIN();
    EXPECT_TRUE(stored.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << stored;
    EXPECT_EQ(stored.find("4711"), std::string::npos);
    EXPECT_EQ(Document().find("4711"), std::string::npos);
    EXPECT_NE(Document().find(stored), std::string::npos);

    EXPECT_TRUE(m->VerifyPIN("4711"));
    EXPECT_TRUE(m->VerifyPIN(" 4711"));
    EXPECT_TRUE(m->VerifyPIN("4711\xE3\x80\x80"));  // ideographic space
    EXPECT_TRUE(m->VerifyPIN("4711"));              // remembered this time
    EXPECT_FALSE(m->VerifyPIN("47111"));
    EXPECT_FALSE(m->VerifyPIN("471"));
    EXPECT_FALSE(m->VerifyPIN(""));
    // Blank candidates trim to empty and do not match a set PIN.
    EXPECT_FALSE(m->VerifyPIN("   "));

    // A new salt each time; both forms verify the PIN.
    m->SetPIN("4711");
    const std::string second = m->GetPIN();
    // A fresh salt makes each hash different, even for the same PIN.
    EXPECT_NE(second, stored);
    EXPECT_TRUE(m->VerifyPIN("4711"));
    auto reopened = Open();
    EXPECT_EQ(reopened->GetPIN(), second);
    EXPECT_TRUE(reopened->VerifyPIN("4711"));

    // A changed PIN no longer accepts the remembered candidate.
    m->SetPIN("other");
    // SetPIN forgets the remembered candidates, so the old PIN cannot pass from memory.
    EXPECT_FALSE(m->VerifyPIN("4711"));
    EXPECT_TRUE(m->VerifyPIN("other"));

    m->SetPIN(" \n ");
    EXPECT_EQ(m->GetPIN(), "");
    // With no PIN set, every candidate verifies.
    EXPECT_TRUE(m->VerifyPIN("anything"));
    EXPECT_TRUE(m->VerifyPIN(""));
    EXPECT_NE(Document().find("\"pin\": \"\""), std::string::npos);
}

// A PIN stored in clear by an older document is hashed in memory at load. The document keeps the
// clear text until the next write replaces it with the hash, and that hash still verifies after
// reopening.
TEST_F(ManagerTest, ClearPinFromAnOlderDocumentIsHashedAtLoad) {
    dir_.Mkdir("data/Here");
    WriteDocument(R"({"shares": {}, "pin": " 2468 "})");
    auto m = Open();
    EXPECT_NE(m->GetPIN(), "");
    EXPECT_EQ(m->GetPIN().find("2468"), std::string::npos);
    EXPECT_TRUE(m->VerifyPIN(" 2468 "));
    EXPECT_TRUE(m->VerifyPIN("2468"));  // candidates are trimmed
    EXPECT_FALSE(m->VerifyPIN("1357"));
    EXPECT_FALSE(m->VerifyPIN(""));
    EXPECT_NE(Document().find("2468"), std::string::npos);  // untouched until a change
    m->AddShare(Path("data/Here")).value();
    EXPECT_EQ(Document().find("2468"), std::string::npos) << Document();
    EXPECT_TRUE(Open()->VerifyPIN(" 2468 "));
}

// Eight threads run 300 rounds each on six folders, mixing adds, removes, resolves, invariant
// checks, lookups and occasional PIN changes. Any unexpected result sets bad, which also ends
// every thread's loop early.
TEST_F(ManagerTest, ConcurrentChangesKeepTheMapsConsistent) {
    constexpr int kFolders = 6;
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    std::vector<std::string> folders;
    for (int i = 0; i < kFolders; ++i) {
        folders.push_back(Path("data/f" + std::to_string(i)));
        dir_.Mkdir("data/f" + std::to_string(i));
    }
    auto m = Open();
    std::atomic<bool> bad{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Seeded by thread index, so each thread runs the same sequence of operations on every
            // run; only the interleaving varies.
            std::mt19937 rng(static_cast<unsigned>(t));
            for (int round = 0; round < kRounds && !bad; ++round) {
                const std::string& folder = folders[rng() % kFolders];
                switch (rng() % 6) {
                    case 0:
                        if (!m->AddShare(folder)) bad = true;
                        break;
                    case 1:
                        (void)m->RemoveShare(folder);
                        break;
                    case 2:
                        for (const auto& item : m->GetShares()) {
                            // A folder can be unshared between GetShares and this call, which
                            // gives "share not found".
                            auto r = m->ResolveVirtualPath(item->ID, "sub");
                            // Removed meanwhile is fine; anything else is not.
                            if (!r && r.error().Message() != "share not found") bad = true;
                            if (r && r->path != base::paths::Join(item->Path, "sub", kNative))
                                bad = true;
                        }
                        break;
                    case 3:
                        if (!m->CheckInvariants()) bad = true;
                        break;
                    case 4:
                        (void)m->IsShared(folder);
                        (void)m->VerifyPIN("12");
                        break;
                    case 5:
                        // Each PIN change costs a hash; keep them few.
                        if (round % 50 == 0) m->SetPIN(round % 100 == 0 ? "12" : "");
                        break;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_FALSE(bad);
    EXPECT_TRUE(m->CheckInvariants());
    // The document holds exactly the state in memory.
    auto reopened = Open();
    // Compared as sets of identifiers, so only the contents matter, not the order of the lists.
    std::set<std::string> want, got;
    for (const auto& item : m->GetShares()) want.insert(item->ID);
    for (const auto& item : reopened->GetShares()) got.insert(item->ID);
    EXPECT_EQ(got, want);
    EXPECT_EQ(reopened->GetPIN(), m->GetPIN());
}

}  // namespace
}  // namespace sharemgr
