/*
 * Runs a handler's server on a loopback port in a background thread and drives it with a raw
 * socket client whose every read is bounded by a time limit. Wire keeps received bytes in in_.
 * ReadUntil, ReadToEnd and Read all pull data through readSome, which runs the io_context for at
 * most the remaining time and remembers end of stream in eof_. Read takes one reply off the front
 * of in_ and leaves any later bytes there, so pipelined replies are read in order.
 */
#include "http/wire_test.h"

// clang-format off
#include <utility>
#include <boost/asio.hpp>
// clang-format on

#include <gtest/gtest.h>

namespace http::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

TestServer::TestServer(Handler handler, Limits limits, Placement placement) {
    // Port 0 lets the system pick a free port, which port() then reports; on failure no listener
    // or thread exists.
    auto l = Listen(0, Interfaces::kLoopback);
    if (!l) {
        ADD_FAILURE() << l.error().Message();
        return;
    }
    listener_ = std::make_unique<Listener>(std::move(*l));
    port_ = listener_->Port();
    thread_ =
        std::thread([this, handler = std::move(handler), limits, placement = std::move(placement)] {
            (void)Serve(*listener_, handler, limits, placement);
        });
}

TestServer::~TestServer() {
    // When listening failed, no thread was started, so there is nothing to close or join.
    if (!listener_) return;
    listener_->Close();
    thread_.join();
}

struct Wire::Impl {
    asio::io_context io;
    tcp::socket sock{io};
};

Wire::Wire(int port) : impl_(std::make_unique<Impl>()) {
    boost::system::error_code ec;
    impl_->sock.connect(
        tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)), ec);
    EXPECT_FALSE(ec) << ec.message();
}

Wire::~Wire() = default;

bool Wire::Send(std::string_view bytes) {
    boost::system::error_code ec;
    asio::write(impl_->sock, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
}

void Wire::CloseSend() {
    boost::system::error_code ec;
    impl_->sock.shutdown(tcp::socket::shutdown_send, ec);
}

long Wire::readSome(std::chrono::milliseconds limit) {
    // The reactor reports the end of the stream once; remember it.
    if (eof_) return 0;
    char buf[65536];
    long got = -1;
    // The completion handler is the only writer of got, so got still being -1 after run_for means
    // the time ran out; any error, a reset included, counts as 0, the same as a close.
    impl_->sock.async_read_some(asio::buffer(buf),
                                [&](const boost::system::error_code& ec, std::size_t n) {
                                    got = ec ? 0 : static_cast<long>(n);
                                });
    // A previous run leaves the io_context stopped, and without restart run_for would return at
    // once.
    impl_->io.restart();
    impl_->io.run_for(limit);
    if (got < 0) {
        // The cancelled read's handler still refers to buf and got in this frame, so it is run to
        // completion before returning.
        impl_->sock.cancel();
        impl_->io.restart();
        impl_->io.run();
        return -1;
    }
    if (got == 0) eof_ = true;
    in_.append(buf, static_cast<std::size_t>(got));
    return got;
}

bool Wire::ReadUntil(std::string_view marker, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    // Each round takes what is left of one overall deadline; with a 5 s limit and a first read
    // taking 2 s, the next read gets about 3 s.
    while (in_.find(marker) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || readSome(left) <= 0) return false;
    }
    return true;
}

// Succeeds only on a close (n == 0); every buffered byte, earlier unread ones included, then moves
// to out.
bool Wire::ReadToEnd(std::string& out, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        long n = readSome(left);
        if (n < 0) return false;
        if (n == 0) break;
    }
    out = std::move(in_);
    in_.clear();
    return true;
}

bool Wire::ClosedWithin(std::chrono::milliseconds limit) {
    std::string ignored;
    return ReadToEnd(ignored, limit);
}

Reply Wire::Read(bool head) {
    Reply r;
    if (!ReadUntil("\r\n\r\n")) return r;
    std::size_t end = in_.find("\r\n\r\n");
    std::string header = in_.substr(0, end);
    // The 4 skips the blank line's CRLFCRLF; what follows stays in in_ as the body or the next
    // reply.
    in_.erase(0, end + 4);
    std::size_t eol = header.find("\r\n");
    r.statusLine = header.substr(0, eol);
    // The code starts after "HTTP/1.1 ", at offset 9; "HTTP/1.1 404 Not Found" gives 404, and a
    // line shorter than 12 leaves status 0.
    if (r.statusLine.size() >= 12) r.status = std::atoi(r.statusLine.c_str() + 9);
    while (eol != std::string::npos) {
        std::size_t start = eol + 2;
        eol = header.find("\r\n", start);
        std::string line = header.substr(start, eol == std::string::npos ? eol : eol - start);
        std::size_t colon = line.find(':');
        // Lines without a colon are skipped; leading spaces of a value are dropped.
        if (colon == std::string::npos) continue;
        std::size_t v = line.find_first_not_of(' ', colon + 1);
        r.headers.Add(line.substr(0, colon), v == std::string::npos ? "" : line.substr(v));
    }
    // Replies to HEAD, 204, 304 and 1xx carry no body whatever their headers say, so nothing more
    // is read.
    bool noBody = head || r.status == 204 || r.status == 304 || (r.status >= 100 && r.status < 200);
    if (noBody) {
        r.complete = true;
    } else if (r.headers.Has("Content-Length")) {
        std::size_t n = std::stoull(r.headers.Get("Content-Length"));
        while (in_.size() < n) {
            if (readSome(std::chrono::seconds(5)) <= 0) return r;
        }
        r.body = in_.substr(0, n);
        in_.erase(0, n);
        r.complete = true;
    } else if (EqualFoldASCII(r.headers.Get("Transfer-Encoding"), "chunked")) {
        for (;;) {
            if (!ReadUntil("\r\n")) return r;
            std::size_t lineEnd = in_.find("\r\n");
            // The size line is hex: "1a" means 26 bytes, so the loop waits for the line, its CRLF,
            // 26 bytes and the closing CRLF; size 0 ends the body.
            std::size_t size = std::stoull(in_.substr(0, lineEnd), nullptr, 16);
            while (in_.size() < lineEnd + 2 + size + 2) {
                if (readSome(std::chrono::seconds(5)) <= 0) return r;
            }
            r.body += in_.substr(lineEnd + 2, size);
            in_.erase(0, lineEnd + 2 + size + 2);
            if (size == 0) break;
        }
        r.complete = true;
    } else {
        // Without a length or chunking, the body runs until the server closes.
        r.complete = ReadToEnd(r.body);
    }
    return r;
}

Reply Exchange(int port, std::string_view request, bool head) {
    Wire w(port);
    w.Send(request);
    return w.Read(head);
}

}  // namespace http::testing
