// The request body as handlers read it, and sending queued reply output:
// both run on the connection's loop, with the progress limit.

#include <algorithm>

#include "http/connection.h"
#include "http/transfer.h"

namespace http::detail {
namespace {

// Request bodies are read from the socket in pieces of up to this size.
constexpr std::size_t kBodyReadBytes = 64 * 1024;
// File bytes are copied through a buffer of this size where the system cannot
// send them directly.
constexpr std::size_t kCopyBytes = 64 * 1024;

using asio::use_awaitable;
using boost::system::error_code;

}  // namespace

void Conn::armUntil(Clock::time_point t) {
    deadline = t;
    // The watcher sleeps until the old expiry; wake it for an earlier one.
    if (t < timer.expiry()) timer.expires_at(t);
}

void Conn::close() {
    error_code ignored;
    sock.shutdown(tcp::socket::shutdown_both, ignored);
    sock.close(ignored);
    timer.cancel();
}

asio::awaitable<void> WatchDeadline(std::shared_ptr<Conn> c) {
    while (c->sock.is_open()) {
        if (c->deadline <= Clock::now()) {
            c->cut = true;
            c->close();
            co_return;
        }
        c->timer.expires_at(c->deadline);
        error_code ec;
        co_await c->timer.async_wait(asio::redirect_error(use_awaitable, ec));
    }
}

namespace {

// Each write takes what the socket accepts at once, and gets the progress
// limit afresh.
asio::awaitable<bool> writeText(Conn& c, std::string_view text) {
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
        if (!co_await writeText(c, std::string_view(chunk.data(), *n))) co_return false;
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
            ok = co_await writeText(c, p.bytes);
        }
        if (!ok) co_return false;
    }
    co_return true;
}

asio::awaitable<base::Result<std::size_t>> Body::readSome(char* out, std::size_t size) {
    using R = base::Result<std::size_t>;
    if (size == 0 || p_.is_done()) co_return R(0);
    if (failed_) co_return R(base::Fail("reading request body: connection broken"));
    // The header was read in small pieces; a large body is not.
    if (c_.buf.capacity() < kBodyReadBytes) c_.buf.reserve(kBodyReadBytes);
    if (expectContinue_ && !continueSent_) {
        continueSent_ = true;
        if (!co_await writeText(c_, "HTTP/1.1 100 Continue\r\n\r\n")) {
            failed_ = true;
            co_return R(base::Fail("reading request body: connection broken"));
        }
    }
    for (;;) {
        p_.get().body().data = out;
        p_.get().body().size = size;
        error_code ec;
        c_.arm(c_.limits.progressTimeout);
        co_await bhttp::async_read_some(c_.sock, c_.buf, p_,
                                        asio::redirect_error(use_awaitable, ec));
        c_.disarm();
        if (ec == bhttp::error::need_buffer) ec = {};
        std::size_t got = size - p_.get().body().size;
        if (ec) {
            failed_ = true;
            co_return R(base::Fail("reading request body: " + ec.message()));
        }
        received_ += got;
        if (got > 0 || p_.is_done()) co_return R(got);
    }
}

asio::awaitable<void> Body::readFirst(std::size_t limit) {
    readFirst_ = true;
    char buf[16384];
    while (first_.size() < limit) {
        auto n = co_await readSome(buf, std::min(sizeof buf, limit - first_.size()));
        if (!n || *n == 0) break;
        first_.append(buf, *n);
    }
}

base::Result<size_t> Body::Read(char* out, size_t size) {
    if (readFirst_) {
        if (failed_) return base::Fail("reading request body: connection broken");
        std::size_t n = std::min(size, first_.size() - firstServed_);
        std::copy_n(first_.data() + firstServed_, n, out);
        firstServed_ += n;
        return n;
    }
    if (size == 0 || p_.is_done()) return 0;
    // A handler on the loop has no thread to wait on: routes that read
    // bodies run on the pool.
    if (where_ == Runs::kOnLoop) return base::Fail("reading request body: not on a worker thread");
    auto got = StartOnLoop(c_, readSome(out, size)).get();
    if (!got && !failed_) failed_ = true;
    return got;
}

bool Body::leftUnread() const {
    if (p_.is_done()) return false;
    if (failed_ || (expectContinue_ && !continueSent_)) return true;
    return declared_ && *declared_ - received_ > kMaxDrain;
}

}  // namespace http::detail
