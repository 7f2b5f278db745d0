#include "base/crypto.h"

#include <gcrypt.h>

#include <cstdarg>
#include <mutex>

namespace base::crypto {

void Init() {
    static std::once_flag once;
    std::call_once(once, [] {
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
    std::array<uint8_t, 32> out{};
    gcry_buffer_t iov[2] = {};
    iov[0].data = const_cast<char*>(key.data());
    iov[0].len = key.size();
    iov[1].data = const_cast<char*>(data.data());
    iov[1].len = data.size();
    gcry_md_hash_buffers(GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC, out.data(), iov, 2);
    return out;
}

std::string RandomBytes(size_t n) {
    Init();
    std::string out(n, '\0');
    gcry_randomize(out.data(), n, GCRY_STRONG_RANDOM);
    return out;
}

}  // namespace base::crypto
