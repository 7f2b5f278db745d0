/*
 * Linux forms of the transfer helpers. sendfile moves file bytes to the socket in bounded pieces,
 * a non-blocking one-byte peek detects a closed peer, SIGPIPE is ignored, and listening sockets
 * get SO_REUSEADDR.
 */
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "http/transfer.h"

namespace http::detail {

bool CanSendFile() { return true; }

base::Result<std::optional<std::uint64_t>> SendFileSome(std::intptr_t socket, const File& file,
                                                        std::uint64_t offset,
                                                        std::uint64_t length) {
    // sendfile advances this local copy, which is then dropped, so the caller adds the returned
    // count to its own offset. Each piece is 8 << 20 = 8,388,608 bytes.
    off_t pos = static_cast<off_t>(offset);
    // Below the kernel's per-call cap of 0x7ffff000 bytes, and small enough
    // that the caller refreshes its progress deadline often.
    constexpr std::uint64_t kPiece = 8 << 20;
    for (;;) {
        ssize_t n = ::sendfile(static_cast<int>(socket), static_cast<int>(file.NativeHandle()),
                               &pos, static_cast<std::size_t>(std::min(length, kPiece)));
        if (n >= 0) return static_cast<std::uint64_t>(n);
        // EAGAIN means the socket buffer is full. EINTR loops and retries the same piece.
        if (errno == EAGAIN) return std::nullopt;
        if (errno != EINTR) {
            return std::unexpected(
                base::Error::System("sendfile", std::error_code(errno, std::generic_category())));
        }
    }
}

bool PeerClosed(std::intptr_t socket) {
    char byte;
    const ssize_t n = ::recv(static_cast<int>(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // A pending byte or EAGAIN means the connection is still open, and the peek leaves the byte
    // for the next read.
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

void PrepareListenSocket(std::intptr_t socket) {
    int on = 1;
    ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

}  // namespace http::detail
