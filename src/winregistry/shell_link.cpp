#include "winregistry/shell_link.h"

#include <cstdint>

namespace winregistry {
namespace {

constexpr std::uint32_t kHeaderSize = 0x4C;
constexpr std::uint32_t kPropertyStoreSignature = 0xA0000009;
constexpr std::uint32_t kStorageVersion = 0x53505331;  // "1SPS"
constexpr std::uint32_t kAppIdProperty = 5;
constexpr std::uint16_t kTypeUnicodeString = 0x001F;  // VT_LPWSTR
// {9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3} as stored: the first three fields
// little-endian, the last eight bytes as they are.
constexpr std::string_view kAppIdFormat =
    "\x55\x28\x4C\x9F\x79\x9F\x39\x4B\xA8\xD0\xE1\xD4\x2D\xE1\xD5\xF3";

// Link flags that announce the optional parts before the extra data.
constexpr std::uint32_t kHasIdList = 0x1, kHasLinkInfo = 0x2, kIsUnicode = 0x80;
constexpr std::uint32_t kStringFlags[] = {0x4, 0x8, 0x10, 0x20, 0x40};

std::uint32_t u32(std::string_view s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}
std::uint32_t u16(std::string_view s, std::size_t at) {
    return static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8);
}
void put32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put16(std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

// The offset where the extra data starts, past the header, the item list,
// the location and the strings; nullopt when a part runs past the end.
std::optional<std::size_t> extraDataOffset(std::string_view lnk) {
    if (lnk.size() < kHeaderSize || u32(lnk, 0) != kHeaderSize) return std::nullopt;
    const std::uint32_t flags = u32(lnk, 20);
    std::size_t at = kHeaderSize;
    auto skip = [&](std::size_t bytes) {
        if (bytes > lnk.size() - at) return false;
        at += bytes;
        return true;
    };
    if ((flags & kHasIdList) != 0 && !(at + 2 <= lnk.size() && skip(2 + u16(lnk, at)))) {
        return std::nullopt;
    }
    if ((flags & kHasLinkInfo) != 0 && !(at + 4 <= lnk.size() && skip(u32(lnk, at)))) {
        return std::nullopt;
    }
    const std::size_t unit = (flags & kIsUnicode) != 0 ? 2 : 1;
    for (std::uint32_t flag : kStringFlags) {
        if ((flags & flag) != 0 && !(at + 2 <= lnk.size() && skip(2 + unit * u16(lnk, at)))) {
            return std::nullopt;
        }
    }
    return at;
}

// The UTF-16 text of `id` as the property store holds it: a count of
// characters with the terminating NUL, the characters, zeros to a multiple
// of four bytes.
std::string storedText(std::string_view id) {
    std::string text;
    put32(text, static_cast<std::uint32_t>(id.size() + 1));
    for (char c : id) put16(text, static_cast<unsigned char>(c));
    put16(text, 0);
    while (text.size() % 4 != 0) text += '\0';
    return text;
}

}  // namespace

std::optional<std::string> ShellLinkAppId(std::string_view lnk) {
    auto at = extraDataOffset(lnk);
    if (!at) return std::nullopt;
    // Blocks of at least 8 bytes, up to the terminal block (a size below 4).
    for (std::size_t block = *at; block + 8 <= lnk.size();) {
        const std::uint32_t size = u32(lnk, block);
        if (size < 8 || size > lnk.size() - block) return std::nullopt;
        if (u32(lnk, block + 4) == kPropertyStoreSignature) {
            // Storages: size, version, format, then values until a zero size.
            for (std::size_t storage = block + 8; storage + 24 <= block + size;) {
                const std::uint32_t storageSize = u32(lnk, storage);
                if (storageSize < 24 || storageSize > block + size - storage) break;
                if (lnk.substr(storage + 8, 16) == kAppIdFormat) {
                    for (std::size_t value = storage + 24; value + 9 <= storage + storageSize;) {
                        const std::uint32_t valueSize = u32(lnk, value);
                        if (valueSize < 9 || valueSize > storage + storageSize - value) break;
                        if (u32(lnk, value + 4) == kAppIdProperty && valueSize >= 17 &&
                            u16(lnk, value + 9) == kTypeUnicodeString) {
                            const std::uint32_t chars = u32(lnk, value + 13);
                            if (chars == 0 || chars > (valueSize - 17) / 2) return std::nullopt;
                            std::string id;
                            for (std::uint32_t i = 0; i + 1 < chars; ++i) {
                                std::uint32_t c = u16(lnk, value + 17 + 2 * i);
                                // Only an ASCII identifier is ever compared.
                                id += c < 0x80 ? static_cast<char>(c) : '?';
                            }
                            return id;
                        }
                        value += valueSize;
                    }
                }
                storage += storageSize;
            }
        }
        block += size;
    }
    return std::nullopt;
}

std::optional<std::string> WithShellLinkAppId(std::string_view lnk, std::string_view id) {
    auto at = extraDataOffset(lnk);
    if (!at) return std::nullopt;
    std::size_t terminal = *at;
    while (terminal + 4 <= lnk.size() && u32(lnk, terminal) >= 8) {
        const std::uint32_t size = u32(lnk, terminal);
        if (size > lnk.size() - terminal) return std::nullopt;
        terminal += size;
    }
    if (terminal + 4 > lnk.size()) return std::nullopt;

    std::string value;  // one value: size, property id, reserved byte, type, padding, text
    const std::string text = storedText(id);
    put32(value, static_cast<std::uint32_t>(4 + 4 + 1 + 4 + text.size()));
    put32(value, kAppIdProperty);
    value += '\0';
    put16(value, kTypeUnicodeString);
    put16(value, 0);
    value += text;

    std::string storage;
    put32(storage, static_cast<std::uint32_t>(4 + 4 + kAppIdFormat.size() + value.size() + 4));
    put32(storage, kStorageVersion);
    storage += kAppIdFormat;
    storage += value;
    put32(storage, 0);  // the end of the values

    std::string block;
    put32(block, static_cast<std::uint32_t>(8 + storage.size() + 4));
    put32(block, kPropertyStoreSignature);
    block += storage;
    put32(block, 0);  // the end of the storages

    std::string out(lnk.substr(0, terminal));
    out += block;
    out += lnk.substr(terminal);
    return out;
}

}  // namespace winregistry
