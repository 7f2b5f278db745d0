#pragma once

// The stored form of the access PIN: an Argon2id PHC string
// "$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>" (unpadded base64).

#include <string>
#include <string_view>

namespace sharemgr::pin {

// A new stored form of `pin` with a fresh random salt. At most two hash
// computations run at once in the process (each takes ~19 MiB).
std::string Hash(std::string_view pin);

// True when `stored` is a well-formed stored form (not a PIN in the clear).
bool IsStoredForm(std::string_view stored);

// True when `candidate` hashes to `stored`; compared in constant time.
bool Matches(std::string_view stored, std::string_view candidate);

}  // namespace sharemgr::pin
