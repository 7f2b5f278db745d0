#include "sharemgr/pin.h"

#include <gcrypt.h>

#include <charconv>
#include <semaphore>
#include <vector>

#include "base/crypto.h"

namespace sharemgr::pin {
namespace {

// Cost parameters: about 19 MiB and a few tens of milliseconds per hash.
constexpr unsigned long kMemoryKiB = 19456;
constexpr unsigned long kIterations = 2;
constexpr unsigned long kParallelism = 1;
constexpr size_t kSaltLen = 16;
constexpr size_t kHashLen = 32;

// Limits for stored forms read from the document, so that a crafted document
// cannot make one check take gigabytes or minutes.
constexpr unsigned long kMaxMemoryKiB = 1 << 18;
constexpr unsigned long kMaxIterations = 16;
constexpr unsigned long kMaxParallelism = 16;

// Each hash holds its memory cost while it runs; two at a time bound the
// memory a flood of wrong PINs can take.
std::counting_semaphore<2> hashSlots(2);

struct Params {
    unsigned long m = 0, t = 0, p = 0;
    std::string salt, hash;
};

bool Number(std::string_view s, std::string_view name, unsigned long& out) {
    if (!s.starts_with(name) || s.size() <= name.size() || s[name.size()] != '=') return false;
    s.remove_prefix(name.size() + 1);
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && ptr == s.data() + s.size() && !(s.size() > 1 && s[0] == '0');
}

bool Parse(std::string_view s, Params& p) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        size_t end = s.find('$', start);
        parts.push_back(s.substr(start, end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (parts.size() != 6 || !parts[0].empty() || parts[1] != "argon2id" || parts[2] != "v=19") {
        return false;
    }
    std::string_view params = parts[3];
    size_t c1 = params.find(','), c2 = params.find(',', c1 + 1);
    if (c1 == std::string_view::npos || c2 == std::string_view::npos) return false;
    if (!Number(params.substr(0, c1), "m", p.m) ||
        !Number(params.substr(c1 + 1, c2 - c1 - 1), "t", p.t) ||
        !Number(params.substr(c2 + 1), "p", p.p)) {
        return false;
    }
    if (p.t < 1 || p.t > kMaxIterations || p.p < 1 || p.p > kMaxParallelism || p.m < 8 * p.p ||
        p.m > kMaxMemoryKiB) {
        return false;
    }
    auto salt = base::crypto::FromBase64(parts[4]), hash = base::crypto::FromBase64(parts[5]);
    if (!salt || !hash || parts[4].ends_with('=') || parts[5].ends_with('=')) return false;
    p.salt = std::move(*salt), p.hash = std::move(*hash);
    return p.salt.size() >= 8 && p.hash.size() >= 16 && p.hash.size() <= 64;
}

// Argon2id of `pin`; empty on a library failure.
std::string Argon2id(std::string_view pin, const Params& p, size_t len) {
    base::crypto::Init();
    hashSlots.acquire();
    std::string out(len, '\0');
    const unsigned long param[4] = {static_cast<unsigned long>(len), p.t, p.m, p.p};
    gcry_kdf_hd_t hd = nullptr;
    gcry_error_t err =
        gcry_kdf_open(&hd, GCRY_KDF_ARGON2, GCRY_KDF_ARGON2ID, param, 4, pin.data(), pin.size(),
                      p.salt.data(), p.salt.size(), nullptr, 0, nullptr, 0);
    if (!err) err = gcry_kdf_compute(hd, nullptr);
    if (!err) err = gcry_kdf_final(hd, len, out.data());
    if (hd != nullptr) gcry_kdf_close(hd);
    hashSlots.release();
    if (err) return {};
    return out;
}

}  // namespace

std::string Hash(std::string_view pin) {
    Params p{kMemoryKiB, kIterations, kParallelism, base::crypto::RandomBytes(kSaltLen), {}};
    std::string hash = Argon2id(pin, p, kHashLen);
    if (hash.empty()) {
        // Never store a form that some candidate could match by accident: a
        // form with an empty hash does not parse and verifies nothing.
        return "$argon2id$v=19$m=19456,t=2,p=1$invalid$";
    }
    return "$argon2id$v=19$m=" + std::to_string(p.m) + ",t=" + std::to_string(p.t) +
           ",p=" + std::to_string(p.p) + "$" + base::crypto::Base64(p.salt, false) + "$" +
           base::crypto::Base64(hash, false);
}

bool IsStoredForm(std::string_view stored) {
    Params p;
    return Parse(stored, p);
}

bool Matches(std::string_view stored, std::string_view candidate) {
    Params p;
    if (!Parse(stored, p)) return false;
    std::string got = Argon2id(candidate, p, p.hash.size());
    return !got.empty() && base::crypto::ConstantTimeEqual(got, p.hash);
}

}  // namespace sharemgr::pin
