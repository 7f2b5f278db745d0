/*
 * Runs a blocking HTTP/1.x server with one thread per connection, on Boost.Asio and Beast. Listen
 * opens and binds the acceptor, as a dual-stack IPv6 socket where it can and IPv4 otherwise. Serve
 * then accepts in a loop, caps the number of concurrent connections, and hands each socket to a
 * detached thread running serveConnection. That function parses each request header, then gives
 * the handler a Body that reads the request body on demand and a Writer that buffers, frames and
 * sends the reply. A detached watchdog thread shares a ServeState with the connection threads and
 * shuts down any socket whose current deadline has passed, which bounds every blocking read and
 * write in time.
 */
#include "http/server.h"

// clang-format off
#include <utility>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
// clang-format on

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "http/range.h"
#include "http/sniff.h"
#include "http/transfer.h"
#include "http/url.h"

namespace http {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// State behind a Listener: the io_context that owns all sockets, the acceptor set up in Listen,
// the port actually bound, whether the socket is IPv6 dual-stack, and the flag that Close sets and
// Serve reads after each accept.
struct Listener::Impl {
    // Shared with every connection: their sockets belong to this context.
    std::shared_ptr<asio::io_context> io = std::make_shared<asio::io_context>(1);
    tcp::acceptor acceptor{*io};
    // Taken from local_endpoint after bind, so asking for port 0 reports the port the system
    // chose.
    int port = 0;
    // True only when the acceptor is IPv6 with v6_only cleared; Close uses it to decide whether
    // the IPv6 loopback can reach the socket.
    bool v6 = false;
    std::atomic<bool> closed{false};
};

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;

int Listener::Port() const { return impl_->port; }

void Listener::Close() {
    // exchange makes Close idempotent: only the first call tries to wake the acceptor, and every
    // later call returns at once.
    if (impl_->closed.exchange(true)) return;
    // A blocking accept is woken portably by one more connection; a
    // dual-stack socket may lack IPv6 loopback, so IPv4 is tried too.
    try {
        asio::io_context io;
        for (auto addr : {asio::ip::address(asio::ip::address_v6::loopback()),
                          asio::ip::address(asio::ip::address_v4::loopback())}) {
            // An IPv4-only acceptor cannot be reached through the IPv6 loopback, so that address
            // is skipped.
            if (addr.is_v6() && !impl_->v6) continue;
            tcp::socket s(io);
            boost::system::error_code ec;
            s.connect(tcp::endpoint(addr, static_cast<unsigned short>(impl_->port)), ec);
            // One successful connect is enough: Serve sees closed set right after that accept
            // returns and drops the socket.
            if (!ec) return;
        }
    } catch (const std::exception&) {
    }
}

// Every failure becomes a Fail carrying the "listen tcp :port" prefix; for example, port 70000
// fails before any socket is opened.
base::Result<Listener> Listen(int port, Interfaces on) {
    std::string where = "listen tcp :" + std::to_string(port);
    if (port < 0 || port > 65535) return base::Fail(where + ": invalid port");
    try {
        auto impl = std::make_unique<Listener::Impl>();
        boost::system::error_code ec;
        // For all interfaces an IPv6 socket is tried first; a host without IPv6 only leaves v6
        // false.
        if (on == Interfaces::kAll) {
            impl->acceptor.open(tcp::v6(), ec);
            impl->v6 = !ec;
        }
        if (impl->v6) {
            // Clearing v6_only lets one socket also accept IPv4 clients as v4-mapped addresses;
            // where the option is refused, the IPv6 socket is closed and IPv4 is used.
            impl->acceptor.set_option(asio::ip::v6_only(false), ec);
            if (ec) {
                impl->acceptor.close(ec);
                impl->v6 = false;
            }
        }
        // Loopback mode always reaches this point, and so does any IPv6 fallback.
        if (!impl->v6) {
            impl->acceptor.open(tcp::v4(), ec);
            if (ec) return base::Fail(where + ": socket: " + ec.message());
        }
        detail::PrepareListenSocket(static_cast<std::intptr_t>(impl->acceptor.native_handle()));
        auto any = impl->v6 ? asio::ip::address(asio::ip::address_v6::any())
                   : on == Interfaces::kLoopback
                       ? asio::ip::address(asio::ip::address_v4::loopback())
                       : asio::ip::address(asio::ip::address_v4::any());
        impl->acceptor.bind(tcp::endpoint(any, static_cast<unsigned short>(port)), ec);
        if (ec) return base::Fail(where + ": bind: " + ec.message());
        impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) return base::Fail(where + ": listen: " + ec.message());
        impl->port = impl->acceptor.local_endpoint(ec).port();
        if (ec) return base::Fail(where + ": " + ec.message());
        return Listener(std::move(impl));
    } catch (const std::exception& e) {
        return base::Fail(where + ": " + e.what());
    }
}

namespace {

// Reply bytes are gathered in the Writer's buffer up to this size before a write; it also bounds
// how much of a body can be seen before the header is committed.
constexpr std::size_t kCoalesce = 64 * 1024;
// Files up to this size go out through the reply buffer, not sendfile.
constexpr std::size_t kInlineFileBytes = 16 * 1024;
// Request bodies are read from the socket in pieces of up to this size.
constexpr std::size_t kBodyReadBytes = 64 * 1024;
// Unread request bodies up to this size are skipped so the connection can be
// reused; a longer rest costs more than a new connection.
constexpr std::size_t kMaxDrain = 256 * 1024;

struct Connection;

// Shared through shared_ptr by Serve, the watchdog and every connection thread, so it outlives
// Serve's return while detached threads run. active counts accepted connections against
// maxConnections and, like open and stopping, is guarded by mu. capacity wakes the accept loop
// when a connection ends, and wake rouses the watchdog early.
struct ServeState {
    Handler handler;
    Limits limits;
    std::mutex mu;
    std::condition_variable capacity;
    std::condition_variable wake;
    std::set<Connection*> open;  // the watchdog's view; guarded by mu
    std::size_t active = 0;
    bool stopping = false;
};

// One accepted socket with its read buffer and deadline. The connection thread sets the deadline
// around each blocking call and the watchdog reads it, hence the atomics; cut records that the
// watchdog shut the socket, so a failed read can be told apart from a client error.
struct Connection {
    tcp::socket sock;
    // Steady-clock nanoseconds after which the watchdog cuts the socket; 0
    // when no operation is waiting.
    std::atomic<std::int64_t> deadline{0};
    std::atomic<bool> cut{false};
    // Refers to ServeState's copy of the limits, which the shared_ptr held by the connection
    // thread keeps alive.
    const Limits& limits;
    // Keeps bytes read past the current request, such as a pipelined next request, so it persists
    // from one request to the next.
    boost::beast::flat_buffer buf;

    Connection(tcp::socket s, const Limits& l) : sock(std::move(s)), limits(l) {}

    // Stored as an absolute steady-clock count so the watchdog compares a single number: a 10 s
    // limit armed at time t stores t plus 10 s in nanoseconds.
    void arm(std::chrono::milliseconds d) {
        deadline = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       (Clock::now() + d).time_since_epoch())
                       .count();
    }
    void armUntil(Clock::time_point t) {
        deadline =
            std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    }
    void disarm() { deadline = 0; }

    // Writes every byte of `bufs`, in pieces so that each piece gets the
    // progress limit afresh.
    bool writeAll(const std::vector<asio::const_buffer>& bufs) {
        std::size_t total = asio::buffer_size(bufs);
        boost::system::error_code ec;
        // Up to 256 KiB goes out as one gathered write under one limit. Larger totals are split,
        // so a slow but moving client is cut only when a single 256 KiB piece stalls; a 1 MiB
        // buffer becomes four pieces, each with its own limit.
        if (total <= 256 * 1024) {
            arm(limits.progressTimeout);
            asio::write(sock, bufs, ec);
            disarm();
            return !ec;
        }
        for (const auto& b : bufs) {
            const char* p = static_cast<const char*>(b.data());
            std::size_t left = b.size();
            while (left > 0) {
                std::size_t n = std::min<std::size_t>(left, 256 * 1024);
                arm(limits.progressTimeout);
                asio::write(sock, asio::buffer(p, n), ec);
                disarm();
                if (ec) return false;
                p += n;
                left -= n;
            }
        }
        return true;
    }
    bool writeAll(std::string_view s) { return writeAll({asio::buffer(s.data(), s.size())}); }
};

// Checks every registered connection once per tick under mu and shuts down those past their
// deadline; the shutdown makes the blocked read or write in the owning thread fail.
void watchdog(std::shared_ptr<ServeState> st) {
    auto shortest =
        std::min({st->limits.headerTimeout, st->limits.idleTimeout, st->limits.progressTimeout});
    // A quarter of the shortest limit, kept between 5 ms and 500 ms, so a deadline is overshot by
    // at most about that much: a 100 ms shortest limit gives a 25 ms tick, while a 10 s one gives
    // 500 ms.
    auto tick = std::clamp<std::chrono::milliseconds>(shortest / 4, std::chrono::milliseconds(5),
                                                      std::chrono::milliseconds(500));
    std::unique_lock lk(st->mu);
    // After Serve stops, the loop keeps running until the last connection thread has unregistered,
    // because those threads may still be blocked on reads.
    while (!(st->stopping && st->open.empty())) {
        // Waiting releases mu, so connections can register or leave meanwhile; a notify on wake
        // only ends the wait early.
        st->wake.wait_for(lk, tick);
        std::int64_t now =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
                .count();
        for (Connection* c : st->open) {
            std::int64_t d = c->deadline.load();
            if (d != 0 && now > d) {
                // Only sockets still registered are touched, and a connection
                // unregisters before it closes, so the descriptor cannot have
                // been reused for another connection here.
                c->deadline = 0;
                // cut is set before the shutdown, so the thread that sees the failed read already
                // finds it set.
                c->cut = true;
                boost::system::error_code ec;
                c->sock.shutdown(tcp::socket::shutdown_both, ec);
            }
        }
    }
}

// Reads the request body straight into the caller's buffer by pointing Beast's buffer_body at it.
// 100 Continue is sent lazily on the first Read, so a handler that never reads the body never
// invites the client to send it. received_ and declared_ let leftUnread judge whether the rest is
// worth draining.
class Body final : public BodyReader {
 public:
    Body(Connection& c, bhttp::request_parser<bhttp::buffer_body>& p, bool expectContinue)
        : c_(c), p_(p), expectContinue_(expectContinue) {}

    base::Result<size_t> Read(char* out, size_t size) override {
        // Zero means either a zero-size request or the end of the body; once failed_ is set, every
        // later call fails.
        if (size == 0 || p_.is_done()) return 0;
        if (failed_) return base::Fail("reading request body: connection broken");
        // The header was read in small pieces; a large body is not.
        if (c_.buf.capacity() < kBodyReadBytes) c_.buf.reserve(kBodyReadBytes);
        if (expectContinue_ && !continueSent_) {
            continueSent_ = true;
            if (!c_.writeAll("HTTP/1.1 100 Continue\r\n\r\n")) {
                failed_ = true;
                return base::Fail("reading request body: connection broken");
            }
        }
        // read_some may consume only framing, such as a chunk header, and deliver no body bytes,
        // so the loop repeats until at least one byte lands in out or the message ends; 0
        // therefore always means end of body.
        for (;;) {
            p_.get().body().data = out;
            p_.get().body().size = size;
            boost::system::error_code ec;
            c_.arm(c_.limits.progressTimeout);
            bhttp::read_some(c_.sock, c_.buf, p_, ec);
            c_.disarm();
            // need_buffer only says the caller's buffer is full; the bytes already placed are kept
            // and counted.
            if (ec == bhttp::error::need_buffer) ec = {};
            // Beast lowers body().size by what it wrote: asking for 4096 and finding 1096 left
            // means 3000 bytes arrived.
            std::size_t got = size - p_.get().body().size;
            if (ec) {
                failed_ = true;
                return base::Fail("reading request body: " + ec.message());
            }
            received_ += got;
            if (got > 0 || p_.is_done()) return got;
        }
    }

    // True when the rest of the body will not be read after the reply, so
    // the connection cannot carry another request.
    bool leftUnread() const {
        if (p_.is_done()) return false;
        // A client denied its 100 Continue may never send the body, so waiting for it is not an
        // option.
        if (failed_ || (expectContinue_ && !continueSent_)) return true;
        // Only a declared length more than kMaxDrain beyond what was read counts: 1 MB declared
        // with 100 KB read leaves 900 KB, over 256 KiB. A chunked body has no declared length and
        // is judged later by the drain loop.
        return declared_ && *declared_ - received_ > kMaxDrain;
    }
    void setDeclared(std::optional<std::uint64_t> n) { declared_ = n; }

    bool continueSent() const { return continueSent_; }
    bool failed() const { return failed_; }

 private:
    Connection& c_;
    bhttp::request_parser<bhttp::buffer_body>& p_;
    bool expectContinue_;
    bool continueSent_ = false;
    bool failed_ = false;
    std::optional<std::uint64_t> declared_;
    std::uint64_t received_ = 0;
};

// CR and LF in a header value become spaces, so a value cannot end its header line or start
// another one.
void sanitizeInto(std::string& out, std::string_view s) {
    for (char ch : s) out.push_back(ch == '\r' || ch == '\n' ? ' ' : ch);
}

// Implements ResponseWriter over one Connection. Status and headers are held until commit fixes
// the framing (declared length, exact length, chunked, close-delimited or none) and renders the
// head into head_text_. flush then sends the head, buffered bytes and new data in one gathered
// write. A body small enough to stay buffered until Finish gets an exact Content-Length.
class Writer final : public ResponseWriter {
 public:
    Writer(Connection& c, const Request& r, const Body& body, bool keepAlive)
        : c_(c), r_(r), body_(body), keepAlive_(keepAlive), head_(r.method == "HEAD") {}

    Headers& Header() override { return h_; }

    void WriteHeader(int status) override {
        // Only the first status from 200 to 999 is kept; informational codes and later calls are
        // ignored, and Write or SendFile fill in 200 if none was set.
        if (status_ != 0 || status < 200 || status > 999) return;
        status_ = status;
    }

    bool HeaderWritten() const override { return status_ != 0; }

    base::Status Write(std::string_view data) override {
        if (status_ == 0) status_ = 200;
        if (failed_) return base::Fail("write: connection broken");
        if (!bodyAllowed()) return base::Fail("write: the reply status allows no body");
        if (data.empty()) return {};
        // A declared length is enforced from the first byte on.
        if (!sent_ && h_.Has("Content-Length")) commit(false);
        if (!sent_) {
            // Before commit, writes are collected up to kCoalesce; a write that would exceed it
            // commits, which picks chunked or close framing.
            if (buf_.size() + data.size() <= kCoalesce) {
                buf_.append(data);
                return {};
            }
            commit(false);
        }
        // For HEAD and body-less framing, data after the head is accepted and discarded.
        if (head_ || framing_ == Framing::kNone) return {};
        bool over = false;
        if (framing_ == Framing::kLength) {
            // room is what the declared length still allows: 100 declared, 60 written and 30
            // buffered leaves 10, so a 25-byte write sends 10 and then fails.
            std::uint64_t room = declared_ - written_ - buf_.size();
            if (data.size() > room) {
                data = data.substr(0, static_cast<std::size_t>(room));
                over = true;
            }
        }
        if (buf_.size() + data.size() <= kCoalesce) {
            buf_.append(data);
        } else if (!flush(data)) {
            return base::Fail("write: connection broken");
        }
        if (over) return base::Fail("write: more bytes than the declared content length");
        return {};
    }

    base::Status SendFile(const File& file, std::uint64_t offset, std::uint64_t length) override {
        if (status_ == 0) status_ = 200;
        if (failed_) return base::Fail("write: connection broken");
        if (!bodyAllowed()) return base::Fail("write: the reply status allows no body");
        // The bytes are read into a stack array and passed to Write, so buffering, framing and the
        // length check apply exactly as for ordinary data.
        if (length <= kInlineFileBytes && !head_) {
            // A small file costs less copied into the reply buffer than sent
            // on its own: the header and the bytes then leave in one write.
            char bytes[kInlineFileBytes];
            std::size_t got = 0;
            while (got < length) {
                auto n = file.ReadAt(bytes + got, length - got, offset + got);
                if (!n) return std::unexpected(n.error());
                // A read that returns 0 before length bytes means the file is shorter than the
                // requested range.
                if (*n == 0) return base::Fail("read: file ended early");
                got += *n;
            }
            return Write(std::string_view(bytes, got));
        }
        if (!sent_) commit(false);
        if (head_ || framing_ == Framing::kNone || length == 0) return {};
        // Checked before anything is sent, unlike Write, which sends the part that fits before
        // failing.
        if (framing_ == Framing::kLength && length > declared_ - written_ - buf_.size()) {
            return base::Fail("write: more bytes than the declared content length");
        }
        // Buffered bytes must leave first so that the file data follows them in order.
        if (!flush({})) return base::Fail("write: connection broken");
        if (framing_ == Framing::kChunked) {
            char hex[32];
            // The whole file range becomes one chunk: its hex size goes out here and its closing
            // CRLF after the data.
            std::snprintf(hex, sizeof hex, "%llx\r\n", static_cast<unsigned long long>(length));
            if (!c_.writeAll(hex)) return broken();
        }
        // progress re-arms the deadline whenever SendFileToSocket reports progress, so only a
        // stalled transfer is cut.
        auto progress = [this] { c_.arm(c_.limits.progressTimeout); };
        c_.arm(c_.limits.progressTimeout);
        auto zero = detail::SendFileToSocket(static_cast<std::intptr_t>(c_.sock.native_handle()),
                                             file, offset, length, progress);
        c_.disarm();
        if (!zero) {
            failed_ = true;
            return std::unexpected(zero.error());
        }
        // On a false result the range is sent here instead, by reading the file in pieces of up to
        // kCoalesce bytes and writing each one.
        if (!*zero) {
            std::string chunk(std::min<std::uint64_t>(length, kCoalesce), '\0');
            std::uint64_t pos = offset, left = length;
            while (left > 0) {
                auto n =
                    file.ReadAt(chunk.data(), std::min<std::uint64_t>(left, chunk.size()), pos);
                if (!n) {
                    failed_ = true;
                    return std::unexpected(n.error());
                }
                if (*n == 0) {
                    failed_ = true;
                    return base::Fail("read: file ended early");
                }
                if (!c_.writeAll({asio::buffer(chunk.data(), *n)})) return broken();
                pos += *n;
                left -= *n;
            }
        }
        written_ += length;
        if (framing_ == Framing::kChunked && !c_.writeAll("\r\n")) return broken();
        return {};
    }

    // Sends whatever the handler left: the header when nothing went out yet
    // (with the exact length of a small body), the buffered bytes and the
    // final chunk.
    void Finish() {
        if (status_ == 0) status_ = 200;
        // commit(true) lets a fully buffered body carry its exact length: a handler that only
        // wrote "hello" gets Content-Length: 5 instead of chunked framing.
        if (!sent_) commit(true);
        if (failed_) return;
        // The final zero chunk is added only for chunked framing on a non-HEAD reply.
        if (!flush({}, framing_ == Framing::kChunked && !head_)) return;
        // A reply shorter than its declared length leaves the client waiting for bytes that never
        // come, so the connection is closed after it.
        if (framing_ == Framing::kLength && !head_ && written_ < declared_) closeAfter_ = true;
    }

    bool mustClose() const { return failed_ || closeAfter_; }
    // Drops a reply not yet sent, for an error reply in its place.
    bool Reset() {
        if (sent_) return false;
        h_ = Headers();
        buf_.clear();
        status_ = 0;
        return true;
    }

 private:
    enum class Framing { kLength, kChunked, kClose, kNone };

    bool bodyAllowed() const { return status_ != 204 && status_ != 304; }

    base::Status broken() {
        failed_ = true;
        return base::Fail("write: connection broken");
    }

    // Framing is chosen in this order: none for 204 and 304; a valid handler Content-Length; the
    // exact buffered size when finishing; none for HEAD; chunked for HTTP/1.1; otherwise ending
    // the body by closing for HTTP/1.0.
    void commit(bool finishing) {
        sent_ = true;
        if (!bodyAllowed()) {
            framing_ = Framing::kNone;
            h_.Remove("Transfer-Encoding");
            // A 304 keeps any Content-Length the handler set; only a 204 loses it.
            if (status_ == 204) h_.Remove("Content-Length");
        } else if (h_.Has("Content-Length")) {
            std::string v = h_.Get("Content-Length");
            std::uint64_t n = 0;
            // At most 19 digits, so stoull cannot overflow: "123" passes, while "-1", "1e3" or an
            // empty value is removed and other framing is used.
            bool ok = !v.empty() && v.size() < 20 && std::all_of(v.begin(), v.end(), [](char ch) {
                return ch >= '0' && ch <= '9';
            });
            if (ok) n = std::stoull(v);
            if (ok) {
                framing_ = Framing::kLength;
                declared_ = n;
            } else {
                h_.Remove("Content-Length");
            }
        }
        if (bodyAllowed() && framing_ != Framing::kLength) {
            // A HEAD whose handler wrote a small body gets that body's length and then drops the
            // bytes; a HEAD with nothing buffered gets no length rather than a false 0.
            if (finishing && !(head_ && buf_.empty())) {
                framing_ = Framing::kLength;
                declared_ = buf_.size();
                h_.Set("Content-Length", std::to_string(buf_.size()));
            } else if (head_) {
                framing_ = Framing::kNone;
            } else if (r_.version >= 11) {
                framing_ = Framing::kChunked;
                h_.Set("Transfer-Encoding", "chunked");
            } else {
                framing_ = Framing::kClose;
                closeAfter_ = true;
            }
        }
        if (framing_ != Framing::kChunked) h_.Remove("Transfer-Encoding");
        // The type is sniffed from at most the first 512 buffered bytes, and only when the handler
        // set none.
        if (bodyAllowed() && !h_.Has("Content-Type") && !buf_.empty()) {
            h_.Set("Content-Type", DetectContentType(std::string_view(buf_).substr(
                                       0, std::min<std::size_t>(512, buf_.size()))));
        }
        if (!h_.Has("Date")) h_.Set("Date", FormatHTTPDate(std::time(nullptr)));
        if (body_.leftUnread()) closeAfter_ = true;
        // HTTP/1.0 needs an explicit keep-alive token to keep the connection open, while HTTP/1.1
        // assumes it.
        if (!keepAlive_ || closeAfter_) {
            closeAfter_ = true;
            h_.Set("Connection", "close");
        } else if (r_.version == 10) {
            h_.Set("Connection", "keep-alive");
        }
        head_text_ = "HTTP/1.1 " + std::to_string(status_) + " ";
        std::string_view reason = StatusText(status_);
        head_text_ +=
            reason.empty() ? "status code " + std::to_string(status_) : std::string(reason);
        head_text_ += "\r\n";
        for (const auto& [k, v] : h_.All()) {
            // Header names that are empty or contain a colon, space, CR or LF are dropped, since
            // they would corrupt the head.
            if (k.empty() || k.find_first_of(":\r\n ") != std::string::npos) continue;
            head_text_ += k;
            head_text_ += ": ";
            sanitizeInto(head_text_, v);
            head_text_ += "\r\n";
        }
        head_text_ += "\r\n";
        // For HEAD the buffer has already served for sniffing and the exact length, so its bytes
        // are discarded.
        if (head_) buf_.clear();
    }

    // Writes the pending header, the buffered body and `extra` in one go,
    // framed; `last` adds the final chunk.
    bool flush(std::string_view extra, bool last = false) {
        if (failed_) return false;
        std::vector<asio::const_buffer> out;
        if (!head_text_.empty()) out.push_back(asio::buffer(head_text_));
        // The chunk frame is added only when there are body bytes, since a zero-size chunk would
        // end the body early.
        std::size_t body = (head_ || framing_ == Framing::kNone) ? 0 : buf_.size() + extra.size();
        char hex[32];
        if (body > 0 && framing_ == Framing::kChunked) {
            int n = std::snprintf(hex, sizeof hex, "%zx\r\n", body);
            out.push_back(asio::buffer(hex, static_cast<std::size_t>(n)));
        }
        if (body > 0) {
            out.push_back(asio::buffer(buf_));
            out.push_back(asio::buffer(extra.data(), extra.size()));
            if (framing_ == Framing::kChunked) out.push_back(asio::buffer("\r\n", 2));
        }
        if (last) out.push_back(asio::buffer("0\r\n\r\n", 5));
        if (out.empty()) return true;
        bool ok = c_.writeAll(out);
        // written_ grows even when the write fails; failed_ then stops every later write.
        written_ += body;
        head_text_.clear();
        buf_.clear();
        if (!ok) failed_ = true;
        return ok;
    }

    Connection& c_;
    const Request& r_;
    const Body& body_;
    bool keepAlive_;
    bool head_;
    Headers h_;
    int status_ = 0;
    bool sent_ = false;
    bool failed_ = false;
    bool closeAfter_ = false;
    Framing framing_ = Framing::kNone;
    std::uint64_t declared_ = 0;
    std::uint64_t written_ = 0;
    std::string buf_;
    std::string head_text_;
};

// Splits the request target into the decoded path and the raw query.
bool parseTarget(std::string_view target, std::string_view method, Request& r) {
    // The asterisk form is accepted only for OPTIONS; any other method with "*" fails the
    // absolute-form check below and gets a 400.
    if (target == "*" && method == "OPTIONS") {
        r.path = "*";
        return true;
    }
    if (!target.starts_with('/')) {
        // Absolute form: "http://host/path?query".
        std::size_t scheme = target.find("://");
        if (scheme == std::string_view::npos) return false;
        std::size_t slash = target.find_first_of("/?", scheme + 3);
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
        if (target.starts_with('?')) {
            r.rawQuery = std::string(target.substr(1));
            r.path = "/";
            return true;
        }
    }
    std::size_t q = target.find('?');
    if (q != std::string_view::npos) r.rawQuery = std::string(target.substr(q + 1));
    // The query stays raw while the path is percent-decoded; a malformed escape rejects the whole
    // request.
    auto path = PercentDecode(target.substr(0, q));
    if (!path) return false;
    r.path = std::move(*path);
    return true;
}

// Closes gracefully: our reply is sent, then what the client still sends is
// read for a moment, so its pending bytes do not turn our close into a reset
// that could destroy the reply before the client reads it.
void lingerClose(Connection& c) {
    boost::system::error_code ec;
    c.sock.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return;
    char scratch[16384];
    std::size_t total = 0;
    // Lingering is bounded both by time (one second, or the header limit if shorter) and by
    // kMaxDrain bytes.
    c.arm(std::min<std::chrono::milliseconds>(c.limits.headerTimeout, std::chrono::seconds(1)));
    while (total < kMaxDrain) {
        // Reads until the client closes, an error occurs, or the watchdog cuts the socket at the
        // deadline.
        std::size_t n = c.sock.read_some(asio::buffer(scratch), ec);
        if (ec) break;
        total += n;
    }
    c.disarm();
}

// Used for errors found before any handler runs; the body repeats the status code and its text,
// and the connection always closes afterwards.
void simpleReply(Connection& c, int status) {
    std::string text = std::to_string(status) + " " + std::string(StatusText(status));
    c.writeAll("HTTP/1.1 " + text +
               "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
               std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text);
    lingerClose(c);
}

// Serves the requests on one connection one after another until it must close. Each round reads a
// header under the header limit and builds a Request from a shared base. It then runs the handler
// with a Body and Writer that live for that round only, finishes the reply, and drains any unread
// body so the next request starts at the right byte.
void serveConnection(ServeState& st, Connection& c) {
    boost::system::error_code ec;
    Request base;
    auto peer = c.sock.remote_endpoint(ec);
    if (ec) return;
    asio::ip::address addr = peer.address();
    // A dual-stack socket reports IPv4 clients as v4-mapped IPv6 addresses; converting back gives
    // the plain IPv4 form and a correct loopback test.
    if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
        addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
    }
    base.remoteAddress = addr.to_string();
    base.remoteIsLoopback = addr.is_loopback();
    c.sock.set_option(tcp::no_delay(true), ec);

    bool first = true;
    Clock::time_point headerStart = Clock::now();
    for (;;) {
        if (c.buf.size() == 0) {
            // Waiting for the next request: the header limit runs from the
            // connect for the first one; an idle keep-alive connection has
            // its own limit until the next request begins.
            if (first) {
                c.armUntil(headerStart + c.limits.headerTimeout);
            } else {
                c.arm(c.limits.idleTimeout);
            }
            // This first read separates the idle limit from the header limit: a request's header
            // clock starts only once its first bytes have arrived.
            std::size_t n = c.sock.read_some(c.buf.prepare(4096), ec);
            c.disarm();
            if (ec) return;
            c.buf.commit(n);
        }
        // For later requests the header limit runs from now, which is after their first bytes are
        // buffered.
        if (!first) headerStart = Clock::now();
        first = false;
        bhttp::request_parser<bhttp::buffer_body> p;
        p.header_limit(static_cast<std::uint32_t>(c.limits.maxHeaderBytes));
        // The body size is not limited by the parser; how much of it to read is left to the
        // handler through Body.
        p.body_limit(std::numeric_limits<std::uint64_t>::max());
        c.armUntil(headerStart + c.limits.headerTimeout);
        bhttp::read_header(c.sock, c.buf, p, ec);
        c.disarm();
        if (ec) {
            // Timeouts and clients that hang up mid-header end the connection silently; only a
            // malformed or oversized header gets a reply, 400 or 431.
            if (c.cut || ec == bhttp::error::partial_message || ec == bhttp::error::end_of_stream ||
                ec == asio::error::eof || ec == asio::error::connection_reset) {
                return;
            }
            simpleReply(c, ec == bhttp::error::header_limit ? 431 : 400);
            return;
        }
        auto& msg = p.get();
        Request r = base;
        r.method = std::string(msg.method_string());
        r.target = std::string(msg.target());
        if (msg.version() >= 20) {
            simpleReply(c, 505);
            return;
        }
        // Beast counts HTTP/1.0 as 10; every other version below 20 is treated as 11.
        r.version = msg.version() == 10 ? 10 : 11;
        for (const auto& f : msg)
            r.headers.Add(std::string(f.name_string()), std::string(f.value()));
        // A length together with chunked coding is how requests are smuggled
        // past proxies: refuse it rather than pick one.
        bool both = msg.count(bhttp::field::content_length) > 0 &&
                    msg.count(bhttp::field::transfer_encoding) > 0;
        if (both || !parseTarget(r.target, r.method, r)) {
            simpleReply(c, 400);
            return;
        }
        if (auto cl = p.content_length()) r.contentLength = *cl;
        bool keepAlive = msg.keep_alive();
        // An Expect header is honored only on HTTP/1.1, where 100 Continue exists.
        bool expectContinue =
            r.version == 11 && EqualFoldASCII(r.headers.Get("Expect"), "100-continue");
        // body and w refer to p, r and the parser on this stack frame, so they are valid only
        // within this round.
        Body body(c, p, expectContinue);
        r.body = &body;
        body.setDeclared(r.contentLength);
        Writer w(c, r, body, keepAlive);
        try {
            st.handler(w, r);
        } catch (const std::exception&) {
            // A 500 replaces the reply only if nothing was committed; otherwise the pending bytes
            // are finished and the connection ends.
            if (w.Reset()) {
                Error(w, 500, "500 Internal Server Error");
            } else {
                w.Finish();
                return;
            }
        }
        w.Finish();
        if (w.mustClose()) {
            lingerClose(c);
            return;
        }
        // Unread body bytes would be parsed as the next request's header, so they must be consumed
        // or the connection closed.
        if (!p.is_done()) {
            // The client never got a 100 Continue, so it may not send the
            // body at all: waiting for it could hang.
            if (body.failed() || (expectContinue && !body.continueSent())) {
                lingerClose(c);
                return;
            }
            char scratch[16384];
            std::size_t drained = 0;
            // Drains at most kMaxDrain bytes; a longer rest closes the connection instead.
            while (!p.is_done() && drained < kMaxDrain) {
                auto n = body.Read(scratch, sizeof scratch);
                if (!n || *n == 0) break;
                drained += *n;
            }
            if (!p.is_done()) {
                lingerClose(c);
                return;
            }
        }
        if (!keepAlive) {
            lingerClose(c);
            return;
        }
    }
}

}  // namespace

// Runs the accept loop on the calling thread until the listener is closed or accept fails fatally.
// It blocks while maxConnections are open, then starts a detached thread for each connection.
// Those threads and the watchdog hold st by shared_ptr, so they may run on after Serve returns.
base::Status Serve(Listener& listener, Handler handler, Limits limits) {
    detail::IgnoreBrokenPipe();
    Listener::Impl& impl = *listener.impl_;
    auto st = std::make_shared<ServeState>();
    st->handler = std::move(handler);
    st->limits = limits;
    // A limit of 0 would block the accept loop forever, so it is raised to 1.
    if (st->limits.maxConnections == 0) st->limits.maxConnections = 1;
    std::thread(watchdog, st).detach();
    // After stopping is set, the watchdog exits once the remaining connections have unregistered.
    auto stop = [&] {
        std::lock_guard lk(st->mu);
        st->stopping = true;
        st->wake.notify_all();
    };
    std::chrono::milliseconds backoff(0);
    for (;;) {
        {
            std::unique_lock lk(st->mu);
            st->capacity.wait(lk, [&] { return st->active < st->limits.maxConnections; });
        }
        tcp::socket sock(*impl.io);
        boost::system::error_code ec;
        impl.acceptor.accept(sock, ec);
        // closed is checked before ec, so the connection made by Close ends Serve with success
        // whatever accept returned.
        if (impl.closed) {
            stop();
            return {};
        }
        if (ec) {
            // These errors mean the acceptor itself is gone, so retrying cannot help.
            if (ec == asio::error::bad_descriptor || ec == asio::error::operation_aborted) {
                stop();
                return base::Fail("accept: " + ec.message());
            }
            // Out of descriptors or memory: wait a little and try again.
            backoff = std::clamp(backoff * 2, std::chrono::milliseconds(5),
                                 std::chrono::milliseconds(1000));
            std::this_thread::sleep_for(backoff);
            continue;
        }
        backoff = std::chrono::milliseconds(0);
        {
            std::lock_guard lk(st->mu);
            // active is raised before the thread starts, so the capacity wait also counts
            // connections whose thread has not yet registered.
            ++st->active;
        }
        auto conn = std::make_shared<Connection>(std::move(sock), st->limits);
        // Copying io keeps the context that owns the socket alive even after the Listener is
        // destroyed.
        auto io = impl.io;
        try {
            std::thread([st, conn, io] {
                {
                    std::lock_guard lk(st->mu);
                    // Registration makes the socket visible to the watchdog for the whole time
                    // serveConnection can block on it.
                    st->open.insert(conn.get());
                }
                try {
                    serveConnection(*st, *conn);
                } catch (const std::exception&) {
                }
                {
                    std::lock_guard lk(st->mu);
                    st->open.erase(conn.get());
                    --st->active;
                    // notify_one lets a blocked accept loop take the freed slot; notify_all lets a
                    // stopping watchdog recheck whether open is empty.
                    st->capacity.notify_one();
                    st->wake.notify_all();
                }
                boost::system::error_code ignored;
                conn->sock.close(ignored);
            }).detach();
        } catch (const std::exception&) {
            // If the thread cannot be started, the slot is given back, and the socket closes when
            // conn is released.
            std::lock_guard lk(st->mu);
            --st->active;
        }
    }
}

}  // namespace http
