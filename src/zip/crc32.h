#pragma once

// The CRC-32 of ZIP entries (the reflected polynomial 0xEDB88320, as zlib's
// crc32 computes it), carry-less multiplication where the processor has it:
// a stored photo is read once for its CRC before it is sent, so the CRC's
// speed is a good part of the archive's.

#include <cstdint>
#include <string_view>

namespace zip {

// The CRC of `data` following one of `crc` (0 to start).
std::uint32_t Crc32(std::uint32_t crc, std::string_view data);

}  // namespace zip
