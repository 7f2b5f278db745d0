/*
 * Writes a ZIP archive as a stream to a Sink, never seeking back: each entry's local header goes
 * out first, then file data that is stored, deflated by the Writer's own zlib stream, or deflated
 * elsewhere, and each deflated entry ends with a data descriptor. Bytes pass through emit, which
 * buffers them in out_, advances offset_ and flushes to the sink once kBufferSize is reached;
 * WriteFile alone sends around the buffer, after flushing it. Each entry's metadata, with its name
 * prefix-compressed, is kept until Close or the resumable CloseUntil writes the central directory
 * and end records. A sink failure is stored in failed_, and check then fails every later call.
 */
#include "zip/writer.h"

#include <zlib.h>

#include <algorithm>

#include "base/text.h"
#include "zip/crc32.h"

namespace zip {
namespace {

constexpr std::uint32_t kLocalHeaderSig = 0x04034b50;
constexpr std::uint32_t kDataDescriptorSig = 0x08074b50;
constexpr std::uint32_t kCentralHeaderSig = 0x02014b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t kEndSig = 0x06054b50;

constexpr std::uint16_t kFlagDataDescriptor = 1 << 3;
constexpr std::uint16_t kFlagUtf8 = 1 << 11;
constexpr std::uint16_t kMethodStore = 0;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kVersion20 = 20;
constexpr std::uint16_t kVersion45 = 45;  // Zip64
constexpr std::uint16_t kCreatorUnix = 3 << 8;

constexpr std::uint16_t kExtraZip64 = 0x0001;
constexpr std::uint16_t kExtraTimestamp = 0x5455;

constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kMax16 = 0xFFFF;
// A file expected to come this close to 4 GiB gets Zip64 sizes from its local
// header on: Deflate may make incompressible data slightly larger.
constexpr std::uint64_t kZip64Hint = kMax32 - (std::uint64_t{64} << 20);

constexpr std::uint32_t kUnixFile = 0100000;
constexpr std::uint32_t kUnixFolder = 0040000;
constexpr std::uint32_t kDosReadOnly = 0x01;
constexpr std::uint32_t kDosFolder = 0x10;

// Little-endian, as every ZIP field is: put16(b, 0x1234) appends 0x34 then 0x12, and put32 and
// put64 build on it low half first.
void put16(std::string& b, std::uint16_t v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>(v >> 8);
}
void put32(std::string& b, std::uint32_t v) {
    put16(b, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(b, static_cast<std::uint16_t>(v >> 16));
}
void put64(std::string& b, std::uint64_t v) {
    put32(b, static_cast<std::uint32_t>(v & 0xFFFFFFFF));
    put32(b, static_cast<std::uint32_t>(v >> 32));
}
// A value that does not fit, and 0xFFFFFFFF itself, becomes 0xFFFFFFFF, the marker that sends
// readers to the Zip64 extra field for the real value.
std::uint32_t clamp32(std::uint64_t v) {
    return v >= kMax32 ? kMax32 : static_cast<std::uint32_t>(v);
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(std::int64_t z, int& y, unsigned& m, unsigned& d) {
    // Shifts day 0 to a calendar whose years begin in March, so the leap day ends the year, then
    // splits into 400-year eras of 146097 days, year of era, day of year and a March-based month.
    // For z = 0: z becomes 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, so d = 1, m = 1 and
    // y = 1969 + 1, since January and February belong to the next year.
    z += 719468;
    // Rounds down for negative day counts, where plain C++ division would round toward zero.
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(year + (m <= 2));
}

}  // namespace

// Times outside the DOS range are clamped, not wrapped; the date packs years since 1980, month and
// day, and the time packs hours, minutes and seconds halved. For example 45045 seconds into a day
// gives 12 << 11 | 30 << 5 | 22.
DosTime ToDosTime(std::int64_t unixSeconds) {
    constexpr std::int64_t kMin = 315532800;   // 1980-01-01 00:00:00
    constexpr std::int64_t kMax = 4354819198;  // 2107-12-31 23:59:58
    unixSeconds = std::clamp(unixSeconds, kMin, kMax);
    std::int64_t days = unixSeconds / 86400;
    std::int64_t secs = unixSeconds % 86400;
    int y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    DosTime t;
    t.date = static_cast<std::uint16_t>((y - 1980) << 9 | m << 5 | d);
    t.time =
        static_cast<std::uint16_t>((secs / 3600) << 11 | (secs / 60 % 60) << 5 | (secs % 60) / 2);
    return t;
}

// The central directory needs every entry's name at the end. Names in a tree
// share long prefixes with the entry before them, so each is kept as the
// length it shares with the previous name and the rest: a deep tree then
// costs memory in proportion to its entries, not to the sum of their paths.
struct Writer::Entry {
    std::uint16_t shared = 0;  // leading bytes in common with the previous name
    std::string rest;
    std::uint16_t flags = 0;
    std::uint16_t method = kMethodStore;
    DosTime dos;
    // Unix seconds cut to 32 bits for the timestamp extra field.
    std::uint32_t mtime = 0;
    std::uint32_t externalAttrs = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
    // Where the local header begins, taken from offset_; the central header points here.
    std::uint64_t offset = 0;
    // Set when the local header carried Zip64 sizes; the descriptor and central header then use
    // the 64-bit forms and version 45.
    bool zip64Local = false;
    bool stored = false;    // a stored file: CRC and sizes were in its local header
    bool external = false;  // deflated elsewhere (WriteDeflated)
};

struct Writer::Deflater {
    // One stream reused for every deflated entry, reset in BeginFile; buf takes its output 32 KiB
    // at a time.
    z_stream zs{};
    bool ready = false;
    char buf[32 * 1024];
    Deflater() {
        // Raw Deflate (negative window bits): ZIP carries its own framing.
        ready = deflateInit2(&zs, 5, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() {
        if (ready) deflateEnd(&zs);
    }
};

// A compressor that fails to start is recorded in failed_, so every later call fails through
// check.
Writer::Writer(Sink& sink) : sink_(sink), deflater_(std::make_unique<Deflater>()) {
    // Room for a full buffer plus one compressor chunk, so appending a chunk to a nearly full
    // buffer does not have to grow it.
    out_.reserve(kBufferSize + sizeof(deflater_->buf));
    if (!deflater_->ready) failed_ = base::Fail("cannot start the compressor");
}

Writer::~Writer() = default;

// The stored failure wins over "already closed"; while a resumable close is under way, every other
// call fails as closed.
base::Status Writer::check() const {
    if (!failed_) return failed_;
    if (closed_ || closing_) return base::Fail("archive already closed");
    return {};
}

// out_ is cleared even when the sink fails, and the error stays in failed_, so the writer stays
// failed.
base::Status Writer::flush() {
    if (out_.empty()) return {};
    auto st = sink_.Write(out_);
    out_.clear();
    if (!st) failed_ = std::unexpected(st.error());
    return st;
}

// offset_ counts bytes when they are emitted, not when they reach the sink, so entry offsets hold
// for buffered bytes too.
base::Status Writer::emit(std::string_view bytes) {
    out_.append(bytes);
    offset_ += bytes.size();
    if (out_.size() >= kBufferSize) return flush();
    return {};
}

base::Status Writer::beginEntry(const EntryInfo& info, Form form, std::uint32_t crc,
                                std::uint64_t size) {
    const bool folder = form == Form::kFolder;
    if (auto st = check(); !st) return st;
    // Starting an entry ends any open file first, so callers may go from one entry to the next
    // without EndFile.
    if (inFile_) {
        if (auto st = EndFile(); !st) return st;
    }
    Entry e;
    // A name that is not UTF-8 keeps its bytes and goes without the UTF-8
    // flag: readers show it in their legacy code page, but two such names
    // stay apart, and extracted on Linux they get back their bytes.
    std::string name = info.name;
    if (folder && !name.ends_with('/')) name += '/';
    if (name.empty() || name == "/") return base::Fail("empty entry name");
    if (name.size() > kMax16) return base::Fail("entry name too long");
    // Only what differs from the previous name is kept: after "sub/b.txt", "sub/empty/" becomes
    // shared 4 and rest "empty/".
    auto mismatch = std::ranges::mismatch(name, lastName_);
    e.shared = static_cast<std::uint16_t>(mismatch.in1 - name.begin());
    e.rest = name.substr(e.shared);
    // Names made only of bytes 0x20 to 0x7D get no UTF-8 flag; any other name gets it only when it
    // is valid UTF-8.
    bool plain = std::ranges::all_of(name, [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u <= 0x7D;
    });
    if (!plain && base::IsValidUtf8(name)) e.flags |= kFlagUtf8;
    if (form == Form::kDeflated) {
        e.flags |= kFlagDataDescriptor;
        e.method = kMethodDeflate;
        // A deflated file's sizes are unknown until it ends, so the caller's size hint decides
        // whether its local header reserves Zip64 sizes.
        e.zip64Local = info.sizeHint >= kZip64Hint;
    } else if (form == Form::kStored) {
        e.stored = true;
        e.crc = crc;
        e.compressed = e.uncompressed = size;
        // A stored file's real size decides Zip64; folders keep zero sizes and no Zip64.
        e.zip64Local = size >= kMax32;
    }
    e.dos = ToDosTime(info.modified);
    e.mtime = static_cast<std::uint32_t>(info.modified);
    // Keeps the permission and special bits and sets the Unix file type; the mode goes in the
    // upper 16 bits, DOS bits in the lower ones.
    std::uint32_t mode = (info.mode & 07777) | (folder ? kUnixFolder : kUnixFile);
    e.externalAttrs = mode << 16;
    if (folder) e.externalAttrs |= kDosFolder;
    if (!(info.mode & 0200)) e.externalAttrs |= kDosReadOnly;
    e.offset = offset_;

    std::string h;
    put32(h, kLocalHeaderSig);
    put16(h, e.zip64Local ? kVersion45 : kVersion20);
    put16(h, e.flags);
    put16(h, e.method);
    put16(h, e.dos.time);
    put16(h, e.dos.date);
    // CRC and sizes: known ahead for stored files; zero here for folders,
    // and in the data descriptor for deflated files.
    const std::uint32_t size32 = e.zip64Local ? kMax32 : static_cast<std::uint32_t>(e.compressed);
    put32(h, e.crc);
    put32(h, size32);
    put32(h, size32);
    put16(h, static_cast<std::uint16_t>(name.size()));
    // 9 for the timestamp field (4 bytes of header, a flag byte, 4 bytes of time), plus 20 for the
    // Zip64 field (4 of header, two 8-byte sizes).
    put16(h, static_cast<std::uint16_t>(9 + (e.zip64Local ? 20 : 0)));
    h += name;
    put16(h, kExtraTimestamp);
    put16(h, 5);
    h += '\x01';  // modification time present
    put32(h, e.mtime);
    if (e.zip64Local) {
        put16(h, kExtraZip64);
        put16(h, 16);
        put64(h, e.uncompressed);
        put64(h, e.compressed);
    }
    bool first = entries_.empty();
    entries_.push_back(std::move(e));
    // The next entry's shared length is measured against this full name.
    lastName_ = std::move(name);
    if (auto st = emit(h); !st) return st;
    // The first header goes out at once, so the client sees the download
    // start even when the first file compresses to almost nothing.
    return first ? flush() : base::Status{};
}

base::Status Writer::AddFolder(const EntryInfo& info) { return beginEntry(info, Form::kFolder); }

base::Status Writer::BeginStoredFile(const EntryInfo& info, std::uint32_t crc, std::uint64_t size) {
    if (auto st = beginEntry(info, Form::kStored, crc, size); !st) return st;
    // written_ counts this stored file's data bytes, which Write, WriteFile and EndFile compare
    // with its promised size.
    inFile_ = true;
    written_ = 0;
    return {};
}

base::Status Writer::BeginFile(const EntryInfo& info) {
    if (auto st = beginEntry(info, Form::kDeflated); !st) return st;
    // Each deflated entry needs a fresh stream; a failed reset fails the whole writer.
    if (deflateReset(&deflater_->zs) != Z_OK) return failed_ = base::Fail("compressor failed");
    inFile_ = true;
    return {};
}

base::Status Writer::deflate(std::string_view data, bool finish) {
    z_stream& zs = deflater_->zs;
    Entry& e = entries_.back();
    // zlib counts in 32-bit units: feed at most 1 GiB at a time.
    constexpr std::size_t kStep = std::size_t{1} << 30;
    // zlib gets one slice at a time, and Z_FINISH only with the last one, so a finishing call with
    // no data still runs once.
    do {
        std::size_t n = std::min(data.size(), kStep);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        zs.avail_in = static_cast<uInt>(n);
        data.remove_prefix(n);
        int mode = finish && data.empty() ? Z_FINISH : Z_NO_FLUSH;
        int rc;
        do {
            zs.next_out = reinterpret_cast<Bytef*>(deflater_->buf);
            zs.avail_out = sizeof(deflater_->buf);
            rc = ::deflate(&zs, mode);
            if (rc == Z_STREAM_ERROR) return failed_ = base::Fail("compressor failed");
            std::size_t produced = sizeof(deflater_->buf) - zs.avail_out;
            // This running total of zlib output is what the descriptor and central header report.
            e.compressed += produced;
            if (produced > 0) {
                if (auto st = emit({deflater_->buf, produced}); !st) return st;
            }
        } while (zs.avail_out == 0 || (mode == Z_FINISH && rc != Z_STREAM_END));
    } while (!data.empty());
    return {};
}

base::Status Writer::Write(std::string_view data) {
    if (auto st = check(); !st) return st;
    if (!inFile_) return base::Fail("no file entry open");
    Entry& e = entries_.back();
    // A stored entry takes at most the size its header promised; bytes past it are dropped, and a
    // shortfall is padded by EndFile.
    if (e.stored) {
        data = data.substr(0, std::min<std::uint64_t>(data.size(), e.uncompressed - written_));
        written_ += data.size();
        return emit(data);
    }
    e.uncompressed += data.size();
    // The CRC continues from the entry's value, 0 at its start.
    e.crc = Crc32(e.crc, data);
    if (data.empty()) return {};
    return deflate(data, false);
}

base::Status Writer::WriteFile(const base::fs::File& file) {
    if (auto st = check(); !st) return st;
    if (!inFile_) return base::Fail("no file entry open");
    Entry& e = entries_.back();
    // Only right after BeginStoredFile and before any Write, since the file is sent whole from
    // offset 0.
    if (!e.stored || written_ != 0) return base::Fail("no stored entry waiting for its data");
    // A file cut short since its CRC was taken would end the reply early:
    // such a one is read, and padded by EndFile.
    auto now = file.CurrentSize();
    // Size unknown or changed since the header: the file is read through Write, which clips at the
    // promised size, stops at end of file or a read error, and leaves any shortfall to EndFile's
    // padding.
    if (!now || *now != e.uncompressed) {
        char buf[64 * 1024];
        for (std::uint64_t at = 0; at < e.uncompressed;) {
            auto n = file.ReadAt(buf, sizeof buf, at);
            if (!n || *n == 0) break;
            if (auto st = Write({buf, *n}); !st) return st;
            at += *n;
        }
        return {};
    }
    // Buffered bytes go first, so the file's bytes follow its header in order.
    if (auto st = flush(); !st) return st;
    auto st = sink_.SendFile(file, 0, e.uncompressed);
    if (!st) {
        failed_ = std::unexpected(st.error());
        return st;
    }
    // The sink got these bytes directly, so written_ and offset_ are advanced here as emit would.
    written_ = e.uncompressed;
    offset_ += e.uncompressed;
    return {};
}

// Fallback for sinks with no faster path: reads and writes 64 KiB at a time and fails when the
// file ends before length bytes.
base::Status Sink::SendFile(const base::fs::File& file, std::uint64_t offset,
                            std::uint64_t length) {
    std::string buf(64 * 1024, '\0');
    while (length > 0) {
        auto n = file.ReadAt(buf.data(), std::min<std::uint64_t>(buf.size(), length), offset);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return base::Fail("read: file ended early");
        if (auto st = Write({buf.data(), *n}); !st) return st;
        offset += *n;
        length -= *n;
    }
    return {};
}

base::Status Writer::EndFile() {
    if (auto st = check(); !st) return st;
    if (!inFile_) return base::Fail("no file entry open");
    inFile_ = false;
    const Entry& e = entries_.back();
    if (e.stored) {
        // The header promised this many bytes: a file that shrank meanwhile
        // is padded so that the entries after it stay where they belong.
        static constexpr char kZeros[4096] = {};
        // A stored file promised 10000 bytes that delivered 6000 gets 4000 zero bytes, emitted at
        // most 4096 at a time.
        for (std::uint64_t left = e.uncompressed - written_; left > 0;) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof kZeros));
            if (auto st = emit({kZeros, n}); !st) return st;
            left -= n;
        }
        return {};
    }
    // A file deflated elsewhere has no open stream here to finish.
    if (!e.external) {
        if (auto st = deflate({}, true); !st) return st;
    }
    return writeDescriptor();
}

// Appends data deflated elsewhere as it arrives; marking the entry external keeps EndFile from
// finishing the Writer's own stream, and CRC and size come later through EndDeflated.
base::Status Writer::WriteDeflated(std::string_view compressed) {
    if (auto st = check(); !st) return st;
    if (!inFile_ || entries_.back().stored) return base::Fail("no deflated entry open");
    Entry& e = entries_.back();
    e.external = true;
    e.compressed += compressed.size();
    return emit(compressed);
}

// Takes CRC and uncompressed size from whoever deflated the data, then ends the entry, which
// writes its descriptor.
base::Status Writer::EndDeflated(std::uint32_t crc, std::uint64_t size) {
    if (auto st = check(); !st) return st;
    if (!inFile_ || entries_.back().stored) return base::Fail("no deflated entry open");
    Entry& e = entries_.back();
    e.external = true;
    e.crc = crc;
    e.uncompressed = size;
    return EndFile();
}

base::Status Writer::writeDescriptor() {
    const Entry& e = entries_.back();
    std::string d;
    put32(d, kDataDescriptorSig);
    put32(d, e.crc);
    // 8-byte sizes when the local header announced Zip64 or a size needs it, else 4-byte ones: 24
    // or 16 bytes in all.
    if (e.zip64Local || e.compressed >= kMax32 || e.uncompressed >= kMax32) {
        put64(d, e.compressed);
        put64(d, e.uncompressed);
    } else {
        put32(d, static_cast<std::uint32_t>(e.compressed));
        put32(d, static_cast<std::uint32_t>(e.uncompressed));
    }
    return emit(d);
}

base::Status Writer::Close() {
    auto closed = CloseUntil([] { return false; });
    if (!closed) return std::unexpected(closed.error());
    return {};
}

// Resumable: closing_ keeps where the central directory began, the next entry and the name rebuilt
// so far, so each call carries on where the last stopped; false means enough() held, true that the
// archive is complete. Only the first call ends an open file and fixes cdStart.
base::Result<bool> Writer::CloseUntil(const std::function<bool()>& enough) {
    if (!closing_) {
        if (auto st = check(); !st) return std::unexpected(st.error());
        if (inFile_) {
            if (auto st = EndFile(); !st) return std::unexpected(st.error());
        }
        closing_.emplace();
        closing_->cdStart = offset_;
    } else if (!failed_) {
        return std::unexpected(failed_.error());
    }
    const std::uint64_t cdStart = closing_->cdStart;
    std::string& name = closing_->name;
    for (std::size_t& next = closing_->next; next < entries_.size(); ++next) {
        // Checked before each central header, so a call may stop before writing any.
        if (enough()) return false;
        const Entry& e = entries_[next];
        // The full name is rebuilt from the previous one, which relies on entries being visited in
        // order and name persisting between calls.
        name.resize(e.shared);
        name += e.rest;
        std::string zip64;
        // Only the fields that overflow go in the Zip64 extra, in this order; the matching 32-bit
        // fields below are clamped to 0xFFFFFFFF.
        if (e.uncompressed >= kMax32) put64(zip64, e.uncompressed);
        if (e.compressed >= kMax32) put64(zip64, e.compressed);
        if (e.offset >= kMax32) put64(zip64, e.offset);
        std::uint16_t version = zip64.empty() && !e.zip64Local ? kVersion20 : kVersion45;
        std::string h;
        put32(h, kCentralHeaderSig);
        put16(h, kCreatorUnix | version);
        put16(h, version);
        put16(h, e.flags);
        put16(h, e.method);
        put16(h, e.dos.time);
        put16(h, e.dos.date);
        put32(h, e.crc);
        put32(h, clamp32(e.compressed));
        put32(h, clamp32(e.uncompressed));
        put16(h, static_cast<std::uint16_t>(name.size()));
        // 9 for the timestamp field plus, with Zip64, 4 bytes of header and 8 per field.
        put16(h, static_cast<std::uint16_t>(9 + (zip64.empty() ? 0 : 4 + zip64.size())));
        put16(h, 0);  // comment length
        put16(h, 0);  // disk number
        put16(h, 0);  // internal attributes
        put32(h, e.externalAttrs);
        put32(h, clamp32(e.offset));
        h += name;
        put16(h, kExtraTimestamp);
        put16(h, 5);
        h += '\x01';
        put32(h, e.mtime);
        if (!zip64.empty()) {
            put16(h, kExtraZip64);
            put16(h, static_cast<std::uint16_t>(zip64.size()));
            h += zip64;
        }
        if (auto st = emit(h); !st) return std::unexpected(st.error());
    }
    std::uint64_t cdSize = offset_ - cdStart;
    std::uint64_t count = entries_.size();

    std::string end;
    // A Zip64 end record and locator precede the classic end record when the count, the directory
    // size or its offset does not fit it.
    if (count >= kMax16 || cdSize >= kMax32 || cdStart >= kMax32) {
        // Taken before the record, so the locator points at its first byte.
        std::uint64_t zip64End = offset_;
        put32(end, kZip64EndSig);
        put64(end, 44);  // size of the rest of this record
        put16(end, kCreatorUnix | kVersion45);
        put16(end, kVersion45);
        put32(end, 0);  // this disk
        put32(end, 0);  // disk of the central directory
        put64(end, count);
        put64(end, count);
        put64(end, cdSize);
        put64(end, cdStart);
        put32(end, kZip64LocatorSig);
        put32(end, 0);
        put64(end, zip64End);
        put32(end, 1);  // total disks
    }
    put32(end, kEndSig);
    put16(end, 0);
    put16(end, 0);
    // The classic record holds clamped values, which send readers to the Zip64 record.
    put16(end, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, kMax16)));
    put16(end, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, kMax16)));
    put32(end, clamp32(cdSize));
    put32(end, clamp32(cdStart));
    put16(end, 0);  // comment length
    if (auto st = emit(end); !st) return std::unexpected(st.error());
    // Entry metadata is released and later calls fail as closed; the last flush sends the tail of
    // the archive.
    closed_ = true;
    closing_.reset();
    entries_.clear();
    entries_.shrink_to_fit();
    if (auto st = flush(); !st) return std::unexpected(st.error());
    return true;
}

}  // namespace zip
