/*
 * Tests for the tree walk, the single-file entry, the turn-by-turn Archive and ArchiveName, each
 * checked by writing into an in-memory sink and parsing the bytes back with the testing reader.
 * Most tests build a folder in a TempDir, archive it through archiveTree, and compare entry names,
 * contents, methods, flags, attributes and times. The runner tests archive one tree with no
 * runner, with threads, and with a runner that never starts its jobs, and require the same archive
 * from all three.
 */
#include "zip/walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "testing/temp_dir.h"
#include "zip/test_reader.h"

namespace zip {
namespace {

namespace stdfs = std::filesystem;

// Collects every byte the writer sends in one string and never fails, so any failure a test sees
// comes from the writer or the walk.
class StringSink : public Sink {
 public:
    base::Status Write(std::string_view data) override {
        bytes.append(data);
        return {};
    }
    std::string bytes;
};

// Sets a file's modification time from Unix seconds, converting through the system clock to the
// filesystem clock that last_write_time takes.
void setTime(const stdfs::path& p, std::int64_t unix) {
    auto sys = std::chrono::system_clock::time_point(std::chrono::seconds(unix));
    stdfs::last_write_time(p, std::chrono::file_clock::from_sys(sys));
}

// Archives a whole tree in one call and returns the entries as read back; AddTree and Close are
// only EXPECTed, so a failure is reported but the bytes are still parsed.
std::vector<testing::ReadEntry> archiveTree(const std::string& root,
                                            const TreeOptions& options = {}) {
    StringSink sink;
    Writer w(sink);
    EXPECT_TRUE(AddTree(w, root, options));
    EXPECT_TRUE(w.Close());
    return testing::readArchive(sink.bytes);
}

// Keeps only the entry names, in archive order, so order can be compared with one equality.
std::vector<std::string> names(const std::vector<testing::ReadEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

// With a runner, large files are compressed ahead on other threads while the
// walk goes on: the archive must be the one the walk alone makes, entry for
// entry, with large and small files, stored and deflated ones, and folders
// interleaved.
TEST(AddTree, CompressingAheadKeepsTheOrderAndTheBytes) {
    testing_support::TempDir dir;
    std::string text;
    for (int i = 0; text.size() < 300000; ++i)
        text += "line " + std::to_string(i * 7919 % 1000) + "\n";
    // Bytes that follow no text pattern; the test still expects noise.bin deflated, like the text
    // files.
    std::string noise(200000, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    // Noise behind head bytes that, together with the .jpg name, make the walk store the file
    // instead of deflating it.
    const std::string jpeg = "\xFF\xD8\xFF\xE0" + noise;
    // Twelve folders whose text and noise files grow with the index, so large files of many sizes,
    // the stored photo, small files and an empty folder alternate through the walk.
    for (int i = 0; i < 12; ++i) {
        const std::string n = std::to_string(i);
        dir.Write("f" + n + "/big.txt", text.substr(0, 100000 + 20000 * i));
        dir.Write("f" + n + "/noise.bin", noise.substr(0, 70000 + 10000 * i));
        dir.Write("f" + n + "/photo.jpg", jpeg);
        for (int k = 0; k < 5; ++k) dir.Write("f" + n + "/small" + std::to_string(k), "s" + n);
        dir.Mkdir("f" + n + "/z-empty");
    }
    auto alone = archiveTree(dir.str());
    // Each job gets a detached thread of its own, so compression really runs beside the walk.
    auto ahead = archiveTree(dir.str(), {.only = {}, .runner = [](std::function<void()> job) {
                                             std::thread(std::move(job)).detach();
                                         }});
    // A runner that never gets to its jobs: the walk does them itself.
    std::vector<std::function<void()>> never;
    // Jobs are only kept, never run; the walk must take each one back and do it when it needs the
    // result.
    auto stalled = archiveTree(dir.str(), {.only = {}, .runner = [&](std::function<void()> job) {
                                               never.push_back(std::move(job));
                                           }});
    // Shows the runner was offered work, so the stalled run did test the walk taking jobs back.
    EXPECT_FALSE(never.empty());
    ASSERT_EQ(names(stalled), names(alone));
    ASSERT_EQ(names(ahead), names(alone));
    for (std::size_t i = 0; i < alone.size(); ++i) {
        SCOPED_TRACE(alone[i].name);
        EXPECT_EQ(ahead[i].data, alone[i].data);
        EXPECT_EQ(stalled[i].data, alone[i].data);
        EXPECT_EQ(ahead[i].method, alone[i].method);
        // Only .jpg files and folders (names ending in "/") are stored, method 0; everything else
        // is deflated, method 8.
        EXPECT_EQ(ahead[i].method,
                  alone[i].name.ends_with(".jpg") || alone[i].name.ends_with("/") ? 0 : 8);
    }
}

// An archive for a reader that takes it at its own pace: each turn stops
// soon after the caller has enough, a turn that finds nothing ready asks to
// be woken, and the bytes are those of the archive made in one go.
TEST(Archive, TurnsStopWhenTheCallerHasEnoughAndMakeTheSameArchive) {
    testing_support::TempDir dir;
    std::string text;
    // About 3 MiB of text and 1 MiB of noise, so the large files span many 64 KiB turns.
    for (int i = 0; text.size() < (3 << 20); ++i) text += "row " + std::to_string(i) + "\n";
    std::string noise(1 << 20, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    dir.Write("a/text.txt", text);
    dir.Write("a/noise.bin", noise);
    dir.Write("b/photo.jpg", "\xFF\xD8\xFF\xE0" + noise.substr(0, 300000));
    for (int k = 0; k < 20; ++k) dir.Write("c/small" + std::to_string(k), "s" + std::to_string(k));

    // The reference archive, made in one AddTree call; both turn-by-turn runs must produce exactly
    // these bytes.
    StringSink whole;
    Writer once(whole);
    ASSERT_TRUE(AddTree(once, dir.str()));
    ASSERT_TRUE(once.Close());

    for (bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "compressed ahead on threads" : "compressed by the walk");
        std::vector<std::thread> threads;
        TreeOptions options;
        // One thread per job, joined only after the last turn, since Step can return before its
        // jobs end.
        if (ahead) options.runner = [&](std::function<void()> job) { threads.emplace_back(job); };
        StringSink sink;
        Writer w(sink);
        auto archive = Archive::OfTree(w, dir.str(), options);
        constexpr std::size_t kEnough = 64 * 1024;
        std::size_t largestTurn = 0;
        int turns = 0;
        // Atomic because wake may be called from a runner thread while this loop sleeps.
        std::atomic<int> wakes = 0;
        for (;;) {
            const std::size_t before = sink.bytes.size();
            // A turn has enough once it has added 64 KiB to the sink, measured from the size
            // before the turn.
            auto turn = archive.Step([&] { return sink.bytes.size() - before >= kEnough; },
                                     [&] { ++wakes; });
            ASSERT_TRUE(turn);
            largestTurn = std::max(largestTurn, sink.bytes.size() - before);
            ++turns;
            if (*turn == Archive::Turn::kDone) break;
            // kLater means nothing could be added: this polls for up to 5000 ms for the wake, then
            // requires one and resets the count for the next wait.
            if (*turn == Archive::Turn::kLater) {
                // Woken once the file under way has news.
                for (int i = 0; i < 5000 && wakes == 0; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ASSERT_GT(wakes.exchange(0), 0);
            }
        }
        for (auto& t : threads) t.join();
        ASSERT_TRUE(w.Close());
        // More than five turns shows the archive really was split, not written in one go.
        EXPECT_GT(turns, 5);
        // Enough, plus the writer's buffer and a stored file sent whole.
        EXPECT_LE(largestTurn, kEnough + Writer::kBufferSize + 300004);
        EXPECT_EQ(sink.bytes, whole.bytes);
    }
}

TEST(AddTree, DepthFirstInByteOrderWithoutTheRoot) {
    testing_support::TempDir dir;
    dir.Write("a.txt", "alpha");
    dir.Write("sub/b.txt", "bravo");
    dir.Write("B.txt", "upper");
    dir.Write("Zeta/z.txt", "zulu");
    dir.Mkdir("sub/empty");
    dir.Write("sub/empty2/x", "");
    auto entries = archiveTree(dir.str());
    // Byte order puts upper-case names before lower-case ones, so "B.txt" and "Zeta/" come before
    // "a.txt"; each folder precedes its contents, and "sub/empty2/" gets its own entry although
    // its only file is empty.
    EXPECT_EQ(names(entries),
              (std::vector<std::string>{"B.txt", "Zeta/", "Zeta/z.txt", "a.txt", "sub/",
                                        "sub/b.txt", "sub/empty/", "sub/empty2/", "sub/empty2/x"}));
    EXPECT_EQ(entries[3].data, "alpha");
    EXPECT_EQ(entries[5].data, "bravo");
    // A file is deflated with its sizes in a data descriptor (flag 8); the folder "sub/" at index
    // 4 is stored with no flags.
    EXPECT_EQ(entries[5].method, 8);
    EXPECT_EQ(entries[5].flags, 8);
    EXPECT_EQ(entries[4].method, 0);
    EXPECT_EQ(entries[4].flags, 0);
    // The folder carries the DOS folder bit and, in the upper 16 bits, the Unix folder type; the
    // file gets the Unix regular-file type.
    EXPECT_EQ(entries[4].externalAttrs & 0x10, 0x10u);
    EXPECT_EQ(entries[4].externalAttrs >> 16 & 0170000, 040000u);
    EXPECT_EQ(entries[5].externalAttrs >> 16 & 0170000, 0100000u);
}

TEST(AddTree, TimesAndReadOnlyBit) {
    testing_support::TempDir dir;
    auto rw = dir.Write("rw.txt", "w");
    auto ro = dir.Write("ro.txt", "r");
    setTime(rw, 1718454645);
    setTime(ro, 1718454645);
    // Removing every write bit must set the DOS read-only bit and clear the owner-write bit of the
    // Unix mode.
    stdfs::permissions(
        ro, stdfs::perms::owner_write | stdfs::perms::group_write | stdfs::perms::others_write,
        stdfs::perm_options::remove);
    auto entries = archiveTree(dir.str());
    ASSERT_EQ(names(entries), (std::vector<std::string>{"ro.txt", "rw.txt"}));
    EXPECT_EQ(entries[0].externalAttrs & 1, 1u);
    EXPECT_EQ(entries[0].externalAttrs >> 16 & 0200, 0u);
    EXPECT_EQ(entries[1].externalAttrs & 1, 0u);
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        // Both files share one time, so both get the same DOS date and time fields and the same
        // timestamp extra field, a flag byte followed by the seconds.
        EXPECT_EQ(e.dosDate, (44 << 9) | (6 << 5) | 15);
        EXPECT_EQ(e.dosTime, (12 << 11) | (30 << 5) | 22);
        EXPECT_EQ(testing::extraField(e.extra, 0x5455), std::string("\x01\x75\x89\x6D\x66", 5));
    }
}

TEST(AddTree, EmptyFolderGivesNoEntries) {
    testing_support::TempDir dir;
    // The root itself gets no entry, so an empty root gives an archive with no entries at all.
    EXPECT_TRUE(archiveTree(dir.str()).empty());
}

TEST(AddTree, NonAsciiNamesAreUtf8Flagged) {
    testing_support::TempDir dir;
    dir.Write("\xC3\xA9t\xC3\xA9/\xE6\x97\xA5.txt", "x");
    auto entries = archiveTree(dir.str());
    ASSERT_EQ(names(entries), (std::vector<std::string>{"\xC3\xA9t\xC3\xA9/",
                                                        "\xC3\xA9t\xC3\xA9/\xE6\x97\xA5.txt"}));
    // Non-ASCII UTF-8 names carry the UTF-8 flag 0x800; the file adds the data-descriptor flag 8,
    // giving 0x808.
    EXPECT_EQ(entries[0].flags, 0x800);
    EXPECT_EQ(entries[1].flags, 0x808);
}

TEST(AddFile, OneEntryUnderTheGivenName) {
    testing_support::TempDir dir;
    auto p = dir.Write("report.pdf", "%PDF-1.7");
    StringSink sink;
    Writer w(sink);
    // The entry takes the given name, not the path.
    ASSERT_TRUE(AddFile(w, dir.str() + "/report.pdf", "report.pdf"));
    ASSERT_TRUE(w.Close());
    auto entries = testing::readArchive(sink.bytes);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "report.pdf");
    EXPECT_EQ(entries[0].data, "%PDF-1.7");
    // A path with no file behind it must be refused rather than added.
    EXPECT_FALSE(AddFile(w, dir.str() + "/missing", "missing"));
}

TEST(ArchiveName, ShareNameAtTheTopElseLastElement) {
    // A real folder path, so resolving it keeps "docs" as its last element.
    std::string docs = (testing_support::TempDir().path() / "docs").string();
    // With an empty or "/" subpath the share name is used, even one that looks like a file name
    // (last case); otherwise the last element of the real path, whether or not the subpath starts
    // with "/".
    EXPECT_EQ(ArchiveName("", "Photos", "/x/Photos"), "Photos.zip");
    EXPECT_EQ(ArchiveName("/", "Photos", "/x/Photos"), "Photos.zip");
    EXPECT_EQ(ArchiveName("/docs", "Share", docs), "docs.zip");
    EXPECT_EQ(ArchiveName("2024", "Photos", (stdfs::path(docs) / "2024").string()), "2024.zip");
    EXPECT_EQ(ArchiveName("", "report.pdf", "/x/report.pdf"), "report.pdf.zip");
}

}  // namespace
}  // namespace zip
