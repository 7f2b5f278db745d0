/*
 * Tests the streaming ZIP writer by feeding it entries through in-memory sinks and reading the
 * produced bytes back with the test reader, checking headers, flags, attributes, data, Zip64 end
 * records and closing in turns. StringSink records every byte and every call, so tests can check
 * both the archive and how it was cut into writes. Deterministic noise keeps Deflate from
 * shrinking data, so output sizes follow input sizes. Each test builds its own Writer and must
 * call Close (or CloseUntil to completion) before the bytes form a readable archive.
 */
#include "zip/writer.h"

#include <gtest/gtest.h>

#include <random>

#include "testing/temp_dir.h"
#include "zip/test_reader.h"

namespace zip {
namespace {

// Bytes that Deflate cannot shrink.
std::string noise(std::size_t n) {
    // The fixed seed makes every call with the same `n` return the same bytes, so two calls can be
    // compared.
    std::mt19937 rng(7);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(rng());
    return out;
}

class StringSink : public Sink {
 public:
    // Counts every call, the failing one included, so a test can prove that nothing reached the
    // sink after a failure.
    base::Status Write(std::string_view data) override {
        ++writes;
        // A write that would push the total past failAfter fails whole and appends nothing; with
        // 100000 and writes of about 64 KiB, the second full buffer is the one refused.
        if (failAfter && bytes.size() + data.size() > failAfter)
            return base::Fail("connection reset");
        bytes.append(data);
        return {};
    }
    std::string bytes;
    std::size_t writes = 0;
    std::size_t failAfter = 0;  // 0: never
};

// DOS date packs (year - 1980) << 9, month << 5 and day; time packs hour << 11, minute << 5 and
// seconds / 2, so 12:30:45 gives a seconds field of 22.
TEST(ToDosTime, FieldsFromUtc) {
    struct Row {
        std::int64_t unix;
        std::uint16_t date, time;
    } rows[] = {
        {315532800, (0 << 9) | (1 << 5) | 1, 0},  // 1980-01-01 00:00:00
        {1718454645, (44 << 9) | (6 << 5) | 15,
         (12 << 11) | (30 << 5) | 22},              // 2024-06-15 12:30:45
        {951782400, (20 << 9) | (2 << 5) | 29, 0},  // 2000-02-29
        {0, (0 << 9) | (1 << 5) | 1, 0},            // before 1980: clamped
        {5000000000, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},  // after 2107
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.unix);
        DosTime t = ToDosTime(row.unix);
        EXPECT_EQ(t.date, row.date);
        EXPECT_EQ(t.time, row.time);
    }
}

// External attributes carry the Unix type and mode in the high 16 bits; 0x01 (read-only) appears
// only when no write bit is set, and 0x10 marks folders. madeBy 3 << 8 | 20 is host Unix, version
// 2.0.
TEST(Writer, NamesFlagsAndAttributes) {
    StringSink sink;
    Writer w(sink);
    struct Row {
        std::string name, stored;
        bool folder, utf8;
        std::uint32_t mode, attrs;
    } rows[] = {
        {"plain name.txt", "plain name.txt", false, false, 0644, 0100644u << 16},
        {"read only.txt", "read only.txt", false, false, 0444, 0100444u << 16 | 0x01},
        {"tilde~.txt", "tilde~.txt", false, true, 0600, 0100600u << 16},
        {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt", false, true, 0644, 0100644u << 16},
        {"bad\xFF.txt", "bad\xFF.txt", false, false, 0644, 0100644u << 16},
        {"bad\xFE.txt", "bad\xFE.txt", false, false, 0644, 0100644u << 16},
        {"dir", "dir/", true, false, 0755, 040755u << 16 | 0x10},
        {"dir/sub/", "dir/sub/", true, false, 0555, 040555u << 16 | 0x10 | 0x01},
    };
    for (const Row& row : rows) {
        EntryInfo info{row.name, 1718454645, row.mode, 0};
        ASSERT_TRUE(row.folder ? w.AddFolder(info) : w.BeginFile(info));
        if (!row.folder) {
            ASSERT_TRUE(w.Write("content of " + row.name));
        }
    }
    ASSERT_TRUE(w.Close());
    auto entries = testing::readArchive(sink.bytes);
    ASSERT_EQ(entries.size(), std::size(rows));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Row& row = rows[i];
        const auto& e = entries[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(e.name, row.stored);
        EXPECT_EQ(e.madeBy, 3 << 8 | 20);
        // Files are written with a data descriptor (flag 8), folders are not; 0x800 is the UTF-8
        // name flag, which the rows expect absent for the invalid UTF-8 names.
        EXPECT_EQ(e.flags, (row.folder ? 0 : 8) | (row.utf8 ? 0x800 : 0));
        EXPECT_EQ(e.method, row.folder ? 0 : 8);
        EXPECT_EQ(e.externalAttrs, row.attrs);
        EXPECT_EQ(e.data, row.folder ? "" : "content of " + row.name);
        EXPECT_EQ(e.dosDate, (44 << 9) | (6 << 5) | 15);
        EXPECT_EQ(e.dosTime, (12 << 11) | (30 << 5) | 22);
        EXPECT_EQ(testing::extraField(e.extra, 0x5455), std::string("\x01\x75\x89\x6D\x66", 5));
    }
}

TEST(Writer, EmptyArchiveIsOnlyTheEndRecord) {
    StringSink sink;
    Writer w(sink);
    ASSERT_TRUE(w.Close());
    // An empty archive is a single 22-byte end record: the four-byte signature and 18 zero bytes
    // of counts, sizes and comment length.
    EXPECT_EQ(sink.bytes, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    EXPECT_FALSE(w.AddFolder({"late", 0, 0755, 0}));
}

TEST(Writer, StreamsLargeEntriesThroughBoundedWrites) {
    StringSink sink;
    Writer w(sink);
    std::string chunk = noise(1 << 20);
    // The size hint of 8 MiB stays below 4 GiB, so this entry is written without Zip64.
    ASSERT_TRUE(w.BeginFile({"big.bin", 0, 0644, 8 << 20}));
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(w.Write(chunk));
    // Output started long before the entry ends.
    EXPECT_GT(sink.writes, 2u);
    ASSERT_TRUE(w.Close());
    auto entries = testing::readArchive(sink.bytes);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].uncompressed, 8u << 20);
    // The slice at 3 MiB is the fourth chunk, so data in the middle of the stream survives intact.
    EXPECT_EQ(entries[0].data.substr(3 << 20, chunk.size()), chunk);
}

// A stored entry's data handed over as a file goes to the sink's SendFile
// whole; a file cut short since its CRC was taken is read and padded instead,
// so the archive keeps the sizes its headers announce.
TEST(Writer, StoredEntryFromAFile) {
    class FileSink : public StringSink {
     public:
        base::Status SendFile(const base::fs::File& file, std::uint64_t offset,
                              std::uint64_t length) override {
            ++sent;
            return Sink::SendFile(file, offset, length);
        }
        int sent = 0;
    };
    testing_support::TempDir dir;
    const std::string photo = noise(100000);
    dir.Write("photo.jpg", photo);
    dir.Write("cut.jpg", photo.substr(0, 1000));
    // cut.jpg holds 1000 bytes but is announced with 100000, so the expected data is those bytes
    // followed by 99000 zeros, and its CRC is taken over that padded form.
    const std::string padded = photo.substr(0, 1000) + std::string(photo.size() - 1000, '\0');
    auto crcOf = [](const std::string& data) {
        return static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    };
    FileSink sink;
    Writer w(sink);
    for (const auto& [name, crc] :
         {std::pair{"photo.jpg", crcOf(photo)}, {"cut.jpg", crcOf(padded)}}) {
        auto file = base::fs::File::Open(dir.str() + "/" + name);
        ASSERT_TRUE(file);
        ASSERT_TRUE(w.BeginStoredFile({name, 0, 0644, photo.size()}, crc, photo.size()));
        ASSERT_TRUE(w.WriteFile(*file));
        ASSERT_TRUE(w.EndFile());
    }
    ASSERT_TRUE(w.Close());
    // Only photo.jpg still has its announced size, so it alone goes through SendFile; cut.jpg is
    // read and padded instead.
    EXPECT_EQ(sink.sent, 1);
    auto entries = testing::readArchive(sink.bytes);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].data, photo);
    EXPECT_EQ(entries[1].data, padded);
    EXPECT_EQ(entries[1].uncompressed, photo.size());
}

TEST(Writer, Zip64EndRecordsForManyEntries) {
    StringSink sink;
    Writer w(sink);
    // 70000 exceeds the 65535 that the end record's 16-bit entry count can hold, so the Zip64 end
    // records must carry the count.
    constexpr int kCount = 70000;
    for (int i = 0; i < kCount; ++i) {
        ASSERT_TRUE(w.AddFolder({"d" + std::to_string(i), 0, 0755, 0}));
    }
    ASSERT_TRUE(w.Close());
    auto entries = testing::readArchive(sink.bytes);
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(kCount));
    EXPECT_EQ(entries.back().name, "d69999/");
}

TEST(Writer, SinkFailureStopsEverything) {
    StringSink sink;
    sink.failAfter = 100'000;
    Writer w(sink);
    std::string data = noise(1 << 16);
    ASSERT_TRUE(w.BeginFile({"f", 0, 0644, 0}));
    base::Status st;
    for (int i = 0; i < 10 && st; ++i) st = w.Write(data);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "connection reset");
    // Failed() must report the failure, and later calls must fail without touching the sink, as
    // the unchanged write count shows.
    EXPECT_TRUE(w.Failed());
    std::size_t writes = sink.writes;
    EXPECT_FALSE(w.Write(data));
    EXPECT_FALSE(w.EndFile());
    EXPECT_FALSE(w.Close());
    EXPECT_EQ(sink.writes, writes);
}

// A reply closes the archive in turns: the bytes are those of one Close,
// and nothing may be added once closing has begun.
TEST(Writer, ClosingInTurnsWritesTheSameArchive) {
    auto fill = [](Writer& w) {
        for (int i = 0; i < 3000; ++i) {
            ASSERT_TRUE(w.AddFolder({.name = "folder/number " + std::to_string(i) + "/"}));
        }
    };
    StringSink whole, turns;
    Writer once(whole), inTurns(turns);
    fill(once);
    fill(inTurns);
    ASSERT_TRUE(once.Close());
    int calls = 0;
    for (;;) {
        const std::size_t before = turns.bytes.size();
        // The predicate measures bytes the sink has received since this turn began, so a turn can
        // end only once a flush has reached the sink.
        auto closed = inTurns.CloseUntil([&] { return turns.bytes.size() - before >= 16384; });
        ASSERT_TRUE(closed);
        ++calls;
        if (*closed) break;
        EXPECT_FALSE(inTurns.AddFolder({.name = "late/"}));
    }
    EXPECT_GT(calls, 4);
    // The bytes written in turns must match those of a single Close exactly.
    EXPECT_EQ(turns.bytes, whole.bytes);
    EXPECT_EQ(testing::readArchive(turns.bytes).size(), 3000u);
}

}  // namespace
}  // namespace zip
