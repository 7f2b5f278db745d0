#include <poll.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "http/transfer.h"

namespace http::detail {

base::Result<bool> SendFileToSocket(std::intptr_t socket, const File& file, std::uint64_t offset,
                                    std::uint64_t length, const std::function<void()>& onProgress) {
    int out = static_cast<int>(socket);
    off_t pos = static_cast<off_t>(offset);
    // Pieces small enough that the progress deadline is refreshed often, and
    // below the kernel's per-call cap of 0x7ffff000 bytes.
    constexpr std::uint64_t kPiece = 8 << 20;
    while (length > 0) {
        std::size_t want = static_cast<std::size_t>(std::min(length, kPiece));
        ssize_t n = ::sendfile(out, static_cast<int>(file.NativeHandle()), &pos, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{out, POLLOUT, 0};
                ::poll(&p, 1, -1);
                continue;
            }
            return std::unexpected(
                base::Error::System("sendfile", std::error_code(errno, std::generic_category())));
        }
        if (n == 0) return base::Fail("sendfile: file ended early");
        length -= static_cast<std::uint64_t>(n);
        onProgress();
    }
    return true;
}

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

void PrepareListenSocket(std::intptr_t socket) {
    int on = 1;
    ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

}  // namespace http::detail
