#include <winsock2.h>

#include "http/transfer.h"

namespace http::detail {

bool CanSendFile() { return false; }

base::Result<std::optional<std::uint64_t>> SendFileSome(std::intptr_t, const File&, std::uint64_t,
                                                        std::uint64_t) {
    return base::Fail("sendfile: not available");
}

void IgnoreBrokenPipe() {}

// SO_REUSEADDR would let two programs share a port here; exclusive use makes a
// busy port fail to bind, as it does elsewhere.
void PrepareListenSocket(std::intptr_t socket) {
    BOOL on = TRUE;
    ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&on), sizeof on);
}

}  // namespace http::detail
