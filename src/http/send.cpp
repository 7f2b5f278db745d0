// Sending a reply's pieces on the connection's loop, with the progress
// limit: text as the socket takes it, files by the system's zero-copy call
// (transfer_*.cpp) where there is one.

#include <algorithm>

#include "http/connection.h"
#include "http/transfer.h"

namespace http::detail {

using asio::use_awaitable;
using boost::system::error_code;

asio::awaitable<bool> WriteText(Conn& c, std::string_view text) {
    while (!text.empty()) {
        error_code ec;
        c.arm(c.limits.progressTimeout);
        std::size_t n = co_await c.sock.async_write_some(asio::buffer(text.data(), text.size()),
                                                         asio::redirect_error(use_awaitable, ec));
        c.disarm();
        if (ec) co_return false;
        text.remove_prefix(n);
    }
    co_return true;
}

namespace {

// File bytes are copied through a buffer of this size where the system cannot
// send them directly.
constexpr std::size_t kCopyBytes = 64 * 1024;

asio::awaitable<bool> sendFile(Conn& c, const File& file, std::uint64_t offset,
                               std::uint64_t length) {
    error_code ec;
    if (CanSendFile()) {
        c.sock.native_non_blocking(true, ec);
        if (ec) co_return false;
        while (length > 0) {
            c.arm(c.limits.progressTimeout);
            auto n = SendFileSome(static_cast<std::intptr_t>(c.sock.native_handle()), file, offset,
                                  length);
            if (n && !*n) {
                co_await c.sock.async_wait(tcp::socket::wait_write,
                                           asio::redirect_error(use_awaitable, ec));
                c.disarm();
                if (ec) co_return false;
                continue;
            }
            c.disarm();
            if (!n || **n == 0) co_return false;
            offset += **n;
            length -= **n;
        }
        co_return true;
    }
    std::string chunk(static_cast<std::size_t>(std::min<std::uint64_t>(length, kCopyBytes)), '\0');
    while (length > 0) {
        auto n = file.ReadAt(chunk.data(), std::min<std::uint64_t>(length, chunk.size()), offset);
        if (!n || *n == 0) co_return false;
        if (!co_await WriteText(c, std::string_view(chunk.data(), *n))) co_return false;
        offset += *n;
        length -= *n;
    }
    co_return true;
}

}  // namespace

asio::awaitable<bool> SendPieces(Conn& c, const std::vector<Piece>& pieces) {
    for (const Piece& p : pieces) {
        // GCC 12 miscompiles co_await inside a conditional expression.
        bool ok = false;
        if (p.file) {
            ok = co_await sendFile(c, *p.file, p.offset, p.length);
        } else {
            ok = co_await WriteText(c, p.bytes);
        }
        if (!ok) co_return false;
    }
    co_return true;
}

}  // namespace http::detail
