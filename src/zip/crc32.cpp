#include "zip/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zip {
namespace {

std::uint32_t tableCrc(std::uint32_t crc, const unsigned char* p, std::size_t n) {
    while (n > 0) {
        const std::size_t step = std::min<std::size_t>(n, std::numeric_limits<uInt>::max());
        crc = static_cast<std::uint32_t>(crc32(crc, p, static_cast<uInt>(step)));
        p += step;
        n -= step;
    }
    return crc;
}

#if defined(__x86_64__)

bool canFold() {
    static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return yes;
}

__m128i load(const unsigned char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// Carries `x` forward over the distance `k` stands for and adds `next`: its
// low half times k's low half, its high half times k's high half.
__attribute__((target("pclmul"))) __m128i fold(__m128i x, __m128i next, __m128i k) {
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// Folds `len` bytes (at least 64, a multiple of 16) into the CRC register
// `crc` (not inverted): four 128-bit lanes are carried forward by 512 bits at
// a time with multiplications by x^n mod P, folded into one lane, reduced to
// 64 and 32 bits, and the rest taken by Barrett reduction. The constants are
// those powers of x for the reflected polynomial, shifted by one bit as the
// reflected form requires.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t foldCrc(std::uint32_t crc,
                                                              const unsigned char* p,
                                                              std::size_t len) {
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);  // x^(512+32), x^(512-32)
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);  // x^(128+32), x^(128-32)
    const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);              // x^64
    const __m128i barrett = _mm_set_epi64x(0x1f7011641, 0x1db710641);  // mu, P
    const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
    for (p += 64, len -= 64; len >= 64; p += 64, len -= 64) {
        x1 = fold(x1, load(p), k1k2);
        x2 = fold(x2, load(p + 16), k1k2);
        x3 = fold(x3, load(p + 32), k1k2);
        x4 = fold(x4, load(p + 48), k1k2);
    }
    x1 = fold(fold(fold(x1, x2, k3k4), x3, k3k4), x4, k3k4);
    for (; len >= 16; p += 16, len -= 16) x1 = fold(x1, load(p), k3k4);

    // 128 bits to 64, then to 32 (which appends the CRC's 32 zero bits).
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
    __m128i high = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00), high);
    // Barrett reduction of the 64 bits left to the 32-bit remainder.
    high = x1;
    x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), barrett, 0x10);
    x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), barrett, 0x00);
    return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, high), 1));
}

#endif

}  // namespace

std::uint32_t Crc32(std::uint32_t crc, std::string_view data) {
    auto p = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t n = data.size();
#if defined(__x86_64__)
    if (n >= 64 && canFold()) {
        const std::size_t bulk = n & ~std::size_t{15};
        // zlib's form is the register inverted before and after.
        crc = ~foldCrc(~crc, p, bulk);
        p += bulk;
        n -= bulk;
    }
#endif
    return tableCrc(crc, p, n);
}

}  // namespace zip
