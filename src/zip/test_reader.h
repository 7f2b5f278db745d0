/*
 * Reads a ZIP archive held in memory, checking every entry as it goes. readArchive finds the end
 * record, follows the zip64 records when its fields are saturated, and walks the central
 * directory. For each header it reads the local header and the entry's data. It inflates the data
 * when the method is Deflate, then checks the size, the CRC and any data descriptor. le reads
 * every number in the format, extraField pulls the zip64 sizes out of the extra fields, and
 * inflateRaw decompresses the data.
 */
#pragma once

// Test support: a small ZIP reader, written from the format description and
// independent of Writer, so that tests can also check archives where no
// outside reader is at hand (the Windows build under Wine).

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zip::testing {

// One entry as readArchive found it; a size or offset saturated at 0xFFFFFFFF has already been
// replaced from the zip64 extra field.
struct ReadEntry {
    std::string name;
    std::uint16_t madeBy = 0, flags = 0, method = 0, dosTime = 0, dosDate = 0;
    std::uint32_t crc = 0, externalAttrs = 0;
    std::uint64_t compressed = 0, uncompressed = 0, offset = 0;
    std::string extra;  // the central directory's extra fields
    std::string data;   // the entry's content, inflated
};

// Builds the number from the last byte down, so bytes 0x34 0x12 with n=2 give 0x1234; it throws
// rather than read past the end.
inline std::uint64_t le(std::string_view b, std::size_t at, int n) {
    if (at + n > b.size()) throw std::runtime_error("read past end");
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

// The value of extra field `id` in `extra`, or "".
inline std::string extraField(std::string_view extra, std::uint16_t id) {
    // Each field is a 2-byte tag, a 2-byte length and then its data; fewer than four bytes left
    // ends the search.
    for (std::size_t i = 0; i + 4 <= extra.size();) {
        auto tag = le(extra, i, 2), len = le(extra, i + 2, 2);
        if (tag == id) return std::string(extra.substr(i + 4, len));
        i += 4 + len;
    }
    return "";
}

inline std::string inflateRaw(std::string_view in) {
    z_stream zs{};
    // Negative window bits mean raw Deflate with no zlib header, as ZIP stores it.
    if (inflateInit2(&zs, -15) != Z_OK) throw std::runtime_error("inflateInit2");
    std::string out;
    char buf[16384];
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    int rc;
    // Any code but Z_OK ends the loop, so truncated input (Z_BUF_ERROR) reaches the throw below.
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("bad deflate data");
    return out;
}

// Reads a whole archive held in memory; throws on a malformed one.
inline std::vector<ReadEntry> readArchive(std::string_view zip) {
    // Searched from the end, since the end record sits last in the archive apart from its comment.
    std::size_t eocd = zip.rfind(std::string_view("PK\x05\x06", 4));
    if (eocd == std::string_view::npos) throw std::runtime_error("no end record");
    std::uint64_t count = le(zip, eocd + 10, 2);
    std::uint64_t cdOffset = le(zip, eocd + 16, 4);
    // Saturated values send the reader on. The 20-byte zip64 locator just before the end record
    // gives the zip64 end record's offset at +8. That record keeps the count at +32 and the
    // directory start at +48.
    if (count == 0xFFFF || cdOffset == 0xFFFFFFFF) {
        std::size_t loc = eocd - 20;
        if (le(zip, loc, 4) != 0x07064b50) throw std::runtime_error("no zip64 locator");
        std::size_t z64 = le(zip, loc + 8, 8);
        if (le(zip, z64, 4) != 0x06064b50) throw std::runtime_error("no zip64 end record");
        count = le(zip, z64 + 32, 8);
        cdOffset = le(zip, z64 + 48, 8);
    }
    std::vector<ReadEntry> out;
    std::size_t p = cdOffset;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (le(zip, p, 4) != 0x02014b50) throw std::runtime_error("bad central header");
        ReadEntry e;
        e.madeBy = le(zip, p + 4, 2);
        e.flags = le(zip, p + 8, 2);
        e.method = le(zip, p + 10, 2);
        e.dosTime = le(zip, p + 12, 2);
        e.dosDate = le(zip, p + 14, 2);
        e.crc = le(zip, p + 16, 4);
        e.compressed = le(zip, p + 20, 4);
        e.uncompressed = le(zip, p + 24, 4);
        std::size_t nameLen = le(zip, p + 28, 2), extraLen = le(zip, p + 30, 2),
                    commentLen = le(zip, p + 32, 2);
        e.externalAttrs = le(zip, p + 38, 4);
        e.offset = le(zip, p + 42, 4);
        e.name = zip.substr(p + 46, nameLen);
        e.extra = zip.substr(p + 46 + nameLen, extraLen);
        // Tag 1 holds only the saturated fields, in the order uncompressed, compressed, offset. z
        // moves 8 bytes per field taken, so if only the offset is saturated it is read from byte
        // 0.
        std::string z64 = extraField(e.extra, 1);
        std::size_t z = 0;
        if (e.uncompressed == 0xFFFFFFFF) e.uncompressed = le(z64, (z += 8) - 8, 8);
        if (e.compressed == 0xFFFFFFFF) e.compressed = le(z64, (z += 8) - 8, 8);
        if (e.offset == 0xFFFFFFFF) e.offset = le(z64, (z += 8) - 8, 8);
        p += 46 + nameLen + extraLen + commentLen;

        std::size_t l = e.offset;
        if (le(zip, l, 4) != 0x04034b50) throw std::runtime_error("bad local header");
        if (zip.substr(l + 30, le(zip, l + 26, 2)) != e.name) throw std::runtime_error("name");
        // Uses the local header's own name and extra lengths, since its extra may differ from the
        // central one.
        std::size_t data = l + 30 + le(zip, l + 26, 2) + le(zip, l + 28, 2);
        std::string_view raw = zip.substr(data, e.compressed);
        // Method 8 is Deflate; any other method is taken as stored bytes.
        e.data = e.method == 8 ? inflateRaw(raw) : std::string(raw);
        if (e.data.size() != e.uncompressed) throw std::runtime_error("size mismatch");
        auto crc = crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                         static_cast<uInt>(e.data.size()));
        if (crc != e.crc) throw std::runtime_error("crc mismatch");
        // Flag bit 3 means a descriptor follows the data; here it must carry its signature and
        // match the central values.
        if (e.flags & 8) {
            std::size_t d = data + e.compressed;
            if (le(zip, d, 4) != 0x08074b50 || le(zip, d + 4, 4) != e.crc ||
                le(zip, d + 8, 4) != e.compressed || le(zip, d + 12, 4) != e.uncompressed) {
                throw std::runtime_error("bad data descriptor");
            }
        }
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace zip::testing
