/*
 * Wraps libgcrypt for one-shot SHA-256, HMAC-SHA-256, random bytes and incremental SHA-1, and adds
 * base64, hex and constant-time comparison in plain code. Each entry point that reaches libgcrypt
 * calls Init first; Sha1 does so in its constructor. Init uses call_once, so setup runs once,
 * whichever thread gets there first. Sha1 keeps an open digest handle behind a private State, so
 * the header needs no libgcrypt types.
 */
#include "base/crypto.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstdarg>
#include <mutex>

namespace base::crypto {

void Init() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The version check comes before any other library call; the null argument asks for no
        // minimum version.
        gcry_check_version(nullptr);
        // The library's notes (such as the Windows entropy gatherer's advice
        // about disk statistics) must not reach the console: the program
        // prints nothing of its own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        gcry_set_log_handler([](void*, int, const char*, va_list) {}, nullptr);
#pragma GCC diagnostic pop
        // Secure memory needs privileges the program does not have.
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

std::array<uint8_t, 32> Sha256(std::string_view data) {
    Init();
    std::array<uint8_t, 32> out{};
    gcry_md_hash_buffer(GCRY_MD_SHA256, out.data(), data.data(), data.size());
    return out;
}

std::array<uint8_t, 32> HmacSha256(std::string_view key, std::string_view data) {
    Init();
    // HMAC by hand over one-shot digests: opening a digest handle makes
    // libgcrypt poll for entropy once its random pool is in use, which costs
    // ten times the hashing itself.
    constexpr size_t kBlock = 64;
    std::array<uint8_t, kBlock> k{};
    // A key longer than the 64-byte SHA-256 block is replaced by its 32-byte digest; either way
    // the rest of k stays zero, so "key" becomes 3 bytes then 61 zeros.
    if (key.size() > kBlock) {
        auto hashed = Sha256(key);
        std::copy(hashed.begin(), hashed.end(), k.begin());
    } else {
        std::copy(key.begin(), key.end(), k.begin());
    }
    std::array<uint8_t, kBlock> pad;
    // Inner pass: SHA-256 of (k XOR 0x36) followed by the data, given as two buffers so nothing is
    // joined first.
    for (size_t i = 0; i < kBlock; ++i) pad[i] = k[i] ^ 0x36;
    std::array<uint8_t, 32> inner{};
    gcry_buffer_t iov[2] = {};
    iov[0].data = pad.data();
    iov[0].len = kBlock;
    iov[1].data = const_cast<char*>(data.data());
    iov[1].len = data.size();
    gcry_md_hash_buffers(GCRY_MD_SHA256, 0, inner.data(), iov, 2);
    // The outer pass reuses iov: iov[0] still points at pad, now rewritten as k XOR 0x5c, and
    // iov[1] is moved to the 32-byte inner digest.
    for (size_t i = 0; i < kBlock; ++i) pad[i] = k[i] ^ 0x5c;
    iov[1].data = inner.data();
    iov[1].len = inner.size();
    std::array<uint8_t, 32> out{};
    gcry_md_hash_buffers(GCRY_MD_SHA256, 0, out.data(), iov, 2);
    return out;
}

std::string RandomBytes(size_t n) {
    Init();
    std::string out(n, '\0');
    gcry_randomize(out.data(), n, GCRY_STRONG_RANDOM);
    return out;
}

struct Sha1::State {
    gcry_md_hd_t handle = nullptr;
};

Sha1::Sha1() : state_(std::make_unique<State>()) {
    Init();
    if (gcry_md_open(&state_->handle, GCRY_MD_SHA1, 0) != 0) throw std::bad_alloc();
}

Sha1::~Sha1() { gcry_md_close(state_->handle); }

void Sha1::Update(std::string_view data) {
    gcry_md_write(state_->handle, data.data(), data.size());
}

// gcry_md_read finalises the handle it reads, so the digest comes from a copy; state_ stays open
// and Update may go on after Digest.
std::array<uint8_t, 20> Sha1::Digest() const {
    gcry_md_hd_t copy = nullptr;
    std::array<uint8_t, 20> out{};
    if (gcry_md_copy(&copy, state_->handle) != 0) throw std::bad_alloc();
    std::copy_n(gcry_md_read(copy, GCRY_MD_SHA1), out.size(), out.begin());
    gcry_md_close(copy);
    return out;
}

namespace {
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

std::string Base64(std::string_view bytes, bool pad) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v =
            (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) out += kBase64[(v >> shift) & 63];
    }
    // With one or two bytes left, one byte gives two characters and two bytes give three, then 2
    // or 1 "=" when padding; "f" (0x66) gives indices 25 and 32, "Zg", then "==".
    if (size_t rest = bytes.size() - i; rest > 0) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        if (rest == 2) v |= uint8_t(bytes[i + 1]) << 8;
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        if (rest == 2) out += kBase64[(v >> 6) & 63];
        if (pad) out.append(3 - rest, '=');
    }
    return out;
}

std::optional<std::string> FromBase64(std::string_view text) {
    // Padding is stripped only when the length is a multiple of 4, so "Zg=" keeps its "=" and
    // fails below as a character outside the alphabet.
    if (text.size() % 4 == 0 && text.ends_with('=')) {
        text.remove_suffix(text.ends_with("==") ? 2 : 1);
    }
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        // Searching only the 64 alphabet characters keeps the terminating NUL out of reach, so a
        // '\0' in the text is rejected too.
        const char* pos = std::char_traits<char>::find(kBase64, 64, c);
        if (pos == nullptr) return std::nullopt;
        acc = (acc << 6) | static_cast<uint32_t>(pos - kBase64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // Unused trailing bits must be zero for the encoding to be canonical.
    if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) (out += kDigits[b >> 4]) += kDigits[b & 15];
    return out;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Every byte's XOR is ORed in with no early exit; volatile makes each update a real store, so
    // the loop is not cut short.
    volatile unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff = diff | (uint8_t(a[i]) ^ uint8_t(b[i]));
    return diff == 0;
}

}  // namespace base::crypto
