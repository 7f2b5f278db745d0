#include <winsock2.h>

#include "http/transfer.h"

namespace http::detail {

bool CanSendFile() { return false; }

base::Result<std::optional<std::uint64_t>> SendFileSome(std::intptr_t, const File&, std::uint64_t,
                                                        std::uint64_t) {
    return base::Fail("sendfile: not available");
}

bool PeerClosed(std::intptr_t socket) {
    // The socket may be in blocking mode: peek only once select says a read
    // would not wait (data, the end of the stream, or an error).
    const auto s = static_cast<SOCKET>(socket);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval now{0, 0};
    if (::select(0, &readable, nullptr, nullptr, &now) != 1) return false;
    char byte;
    const int n = ::recv(s, &byte, 1, MSG_PEEK);
    return n == 0 || (n == SOCKET_ERROR && WSAGetLastError() != WSAEMSGSIZE &&
                      WSAGetLastError() != WSAEWOULDBLOCK);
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
