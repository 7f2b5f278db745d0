// The request body as handlers read it: read on the connection's loop, with
// the progress limit.

#include <algorithm>

#include "http/connection.h"

namespace http::detail {
namespace {

// Request bodies are read from the socket in pieces of up to this size.
constexpr std::size_t kBodyReadBytes = 64 * 1024;

using asio::use_awaitable;
using boost::system::error_code;

}  // namespace

asio::awaitable<base::Result<std::size_t>> Body::readSome(char* out, std::size_t size) {
    using R = base::Result<std::size_t>;
    if (size == 0 || p_.is_done()) co_return R(0);
    if (failed_) co_return R(base::Fail("reading request body: connection broken"));
    // The header was read in small pieces; a large body is not.
    if (c_.buf.capacity() < kBodyReadBytes) c_.buf.reserve(kBodyReadBytes);
    if (expectContinue_ && !continueSent_) {
        continueSent_ = true;
        if (!co_await WriteText(c_, "HTTP/1.1 100 Continue\r\n\r\n")) {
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
