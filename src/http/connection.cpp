// One connection on its event loop: read a request header within its
// deadline, run the handler where its route says, send the reply, and wait
// for the next request on keep-alive.

#include "http/connection.h"

#include <limits>

#include "http/url.h"

namespace http::detail {
namespace {

using asio::use_awaitable;
using boost::system::error_code;

// A body handed to a consumer is read in pieces of up to this size: the one
// buffer a request so served holds.
constexpr std::size_t kBodyPiece = 256 * 1024;

// Splits the request target into the decoded path and the raw query.
bool parseTarget(std::string_view target, std::string_view method, Request& r) {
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
            r.rawQuery.assign(target.substr(1));
            r.path = "/";
            return true;
        }
    }
    std::size_t q = target.find('?');
    if (q != std::string_view::npos) r.rawQuery.assign(target.substr(q + 1));
    return PercentDecodeTo(r.path, target.substr(0, q));
}

// A body coding other than chunked last leaves the body's end undefined, and
// a length together with a coding is how requests are smuggled past proxies:
// both are refused rather than guessed at.
bool framingIsSound(const bhttp::request_parser<bhttp::buffer_body>::value_type& msg) {
    auto te = msg.find(bhttp::field::transfer_encoding);
    if (te == msg.end()) return true;
    if (msg.count(bhttp::field::content_length) > 0) return false;
    std::string_view v = te->value();
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == ','))
        v.remove_suffix(1);
    std::size_t comma = v.rfind(',');
    std::string_view last = comma == std::string_view::npos ? v : v.substr(comma + 1);
    while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
    return EqualFoldASCII(last, "chunked") && msg.count(bhttp::field::transfer_encoding) == 1;
}

// Closes gracefully: our reply is sent, then what the client still sends is
// read for a moment, so its pending bytes do not turn our close into a reset
// that could destroy the reply before the client reads it.
asio::awaitable<void> lingerClose(Conn& c) {
    error_code ec;
    c.sock.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) co_return;
    char scratch[16384];
    std::size_t total = 0;
    c.arm(std::min<std::chrono::milliseconds>(c.limits.headerTimeout, std::chrono::seconds(1)));
    while (total < kMaxDrain) {
        std::size_t n = co_await c.sock.async_read_some(asio::buffer(scratch),
                                                        asio::redirect_error(use_awaitable, ec));
        if (ec) break;
        total += n;
    }
    c.disarm();
}

asio::awaitable<void> simpleReply(Conn& c, int status) {
    std::string text = std::to_string(status) + " " + std::string(StatusText(status));
    std::vector<Piece> reply;
    reply.push_back(Piece{
        "HTTP/1.1 " + text + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
            std::to_string(text.size()) +
            "\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\n" + text,
        nullptr, 0, 0});
    if (co_await SendPieces(c, reply)) co_await lingerClose(c);
}

// Runs `reply`, which writes to `w`; false when it threw, after a 500 in
// place of a reply not yet sent.
template <class Reply>
bool guarded(Writer& w, Reply reply) {
    try {
        reply();
        return true;
    } catch (const std::exception&) {
        // A reply already under way cannot be taken back: it is cut short.
        if (w.Reset()) {
            Error(w, 500, "500 Internal Server Error");
        } else {
            w.markFailed();
        }
        return false;
    }
}

void runHandler(const Service& s, Writer& w, Request& r) {
    if (!guarded(w, [&] { s.handler(w, r); })) {
        r.consumer.reset();
        r.producer.reset();
    }
    // A handler that leaves the body to a consumer leaves the reply to it,
    // and one that leaves its reply's body to a producer, the end of it.
    if (!r.consumer && !r.producer) w.Finish();
}

// The service and the client of the request whose work the calling thread
// does, while it runs a handler, a consumer or a producer.
struct Current {
    const Service* service = nullptr;
    const std::string* client = nullptr;
};
thread_local Current current;

// Runs `work` for `client` on a pool thread while the coroutine waits, then
// resumes it on its own loop.
asio::awaitable<void> onWorker(const Service& s, const std::string& client,
                               std::function<void()> work) {
    auto initiate = [&s, &client, &work](auto resume) {
        asio::post(s.pool, [&s, &client, &work, resume = std::move(resume)]() mutable {
            current = {&s, &client};
            work();
            current = {};
            auto loop = asio::get_associated_executor(resume);
            asio::post(loop, std::move(resume));
        });
    };
    co_await asio::async_initiate<decltype(use_awaitable), void()>(initiate, use_awaitable);
}

// Reads the rest of a body the handler left, when it is short enough to keep
// the connection. False when the connection must close.
asio::awaitable<bool> skipBody(Body& body, const Parser& p, bool expectContinue) {
    if (p.is_done()) co_return true;
    // The client never got a 100 Continue, so it may not send the body at
    // all: waiting for it could hang.
    if (body.failed() || (expectContinue && !body.continueSent()) || body.leftUnread()) {
        co_return false;
    }
    char scratch[16384];
    std::size_t skipped = 0;
    while (!p.is_done() && skipped < kMaxDrain) {
        auto n = co_await body.readSome(scratch, sizeof scratch);
        if (!n || *n == 0) break;
        skipped += *n;
    }
    co_return p.is_done();
}

// Feeds the body to the request's consumer: each piece is read here on the
// loop, then taken on a worker, so that a client that stalls holds no
// worker. The consumer's reply is written on a worker once the body ends.
asio::awaitable<void> consumeBody(const Service& s, Body& body, Writer& w, Request& r) {
    BodyConsumer& consumer = *r.consumer;
    std::vector<char> piece(kBodyPiece);
    base::Status result;
    for (;;) {
        auto n = co_await body.readSome(piece.data(), piece.size());
        if (!n) result = std::unexpected(n.error());
        if (!n || *n == 0) break;
        co_await onWorker(s, r.remoteAddress, [&] {
            try {
                result = consumer.Take(std::string_view(piece.data(), *n));
            } catch (const std::exception& e) {
                result = base::Fail(std::string("taking the request body: ") + e.what());
            }
        });
        if (!result) break;
    }
    co_await onWorker(s, r.remoteAddress, [&] {
        guarded(w, [&] { consumer.End(w, std::move(result)); });
        // What the consumer leaves behind (an upload's temporaries) is gone
        // before the client learns the outcome.
        r.consumer.reset();
        w.Finish();
    });
}

// Waits on the loop until `client` may have one more request on the worker
// pool; false when it already has as many waiting as it may.
asio::awaitable<bool> awaitTurn(Conn& c, WorkBudget& work, const std::string& client) {
    auto ex = c.sock.get_executor();
    auto turn = std::make_shared<asio::steady_timer>(ex, Clock::time_point::max());
    // The loop runs on one thread, so the wake posted from another thread
    // runs only once this coroutine waits.
    switch (work.Request(client, [ex, turn] { asio::post(ex, [turn] { turn->cancel(); }); })) {
        case WorkBudget::Turn::kNow:
            co_return true;
        case WorkBudget::Turn::kRefused:
            co_return false;
        case WorkBudget::Turn::kLater:
            break;
    }
    error_code ec;
    co_await turn->async_wait(asio::redirect_error(use_awaitable, ec));
    co_return true;
}

// Has the request's producer write the reply's body in turns on the pool,
// each turn's output sent here before the next turn begins. Every turn waits
// for its client's turn on the pool like a request.
asio::awaitable<void> produceBody(const Service& s, Conn& conn, Writer& w, Request& r) {
    BodyProducer& producer = *r.producer;
    // A wake may come before this coroutine waits for it: the flag keeps it.
    struct Wake {
        explicit Wake(const asio::any_io_executor& ex) : timer(ex) {}
        asio::steady_timer timer;
        bool woken = false;
    };
    auto ex = conn.sock.get_executor();
    auto wake = std::make_shared<Wake>(ex);
    const std::function<void()> wakeUp = [ex, wake] {
        asio::post(ex, [wake] {
            wake->woken = true;
            wake->timer.cancel();
        });
    };
    error_code ec;
    for (auto next = BodyProducer::Next::kMore;;) {
        if (w.failed() || !co_await SendPieces(conn, w.takePieces())) {
            w.markFailed();
            break;
        }
        if (next == BodyProducer::Next::kDone) break;
        if (next == BodyProducer::Next::kLater && !wake->woken) {
            wake->timer.expires_at(Clock::time_point::max());
            co_await wake->timer.async_wait(asio::redirect_error(use_awaitable, ec));
        }
        wake->woken = false;
        while (!co_await awaitTurn(conn, s.work, r.remoteAddress)) {
            // Mid-reply there is no refusing: the client's own requests wait.
            wake->timer.expires_after(std::chrono::milliseconds(50));
            co_await wake->timer.async_wait(asio::redirect_error(use_awaitable, ec));
        }
        co_await onWorker(s, r.remoteAddress, [&] {
            if (!guarded(w, [&] { next = producer.Produce(w, wakeUp); })) {
                next = BodyProducer::Next::kDone;
            }
        });
        s.work.Release(r.remoteAddress);
    }
    // Its jobs stop here when the client has gone.
    r.producer.reset();
    if (!w.failed()) w.Finish();
}

// Runs the request's handler where its plan says, then feeds the body to a
// consumer, or has a producer write the reply's body, when the handler left
// it so. A handler on the pool waits for its client's turn.
asio::awaitable<void> runRequest(const Service& s, Conn& conn, Body& body, Writer& w, Request& r,
                                 Runs runs) {
    if (runs == Runs::kOnLoop) {
        runHandler(s, w, r);
        if (r.producer) co_await produceBody(s, conn, w, r);
        co_return;
    }
    if (!co_await awaitTurn(conn, s.work, r.remoteAddress)) {
        w.Header().Set("Retry-After", "1");
        Error(w, 503, "Too many requests from this address at once");
        w.Finish();
        co_return;
    }
    co_await onWorker(s, r.remoteAddress, [&] { runHandler(s, w, r); });
    // A body left to a consumer is taken, and one left to a producer is
    // written, in short pieces of work while the client sends or reads at
    // its own pace: the handler's turn ends here.
    s.work.Release(r.remoteAddress);
    if (r.consumer) co_await consumeBody(s, body, w, r);
    if (r.producer) co_await produceBody(s, conn, w, r);
}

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

asio::awaitable<void> ServeConnection(std::shared_ptr<Conn> c, const Service& s,
                                      std::function<void(ConnectionBudget::Phase)> setPhase) {
    using Phase = ConnectionBudget::Phase;
    Conn& conn = *c;
    error_code ec;
    std::string remoteAddress;
    auto peer = conn.sock.remote_endpoint(ec);
    if (ec) co_return;
    asio::ip::address addr = peer.address();
    if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
        addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
    }
    remoteAddress = addr.to_string();
    const bool remoteIsLoopback = addr.is_loopback();
    conn.sock.set_option(tcp::no_delay(true), ec);

    bool first = true;
    Clock::time_point headerStart = Clock::now();
    for (;;) {
        if (conn.buf.size() == 0) {
            // Waiting for the next request: the header limit runs from the
            // connect for the first one; an idle keep-alive connection has
            // its own limit until the next request begins, and holds no
            // buffer meanwhile.
            if (first) {
                conn.armUntil(headerStart + conn.limits.headerTimeout);
            } else {
                conn.buf.shrink_to_fit();
                conn.arm(conn.limits.idleTimeout);
                setPhase(Phase::kIdle);
            }
            std::size_t n = co_await conn.sock.async_read_some(
                conn.buf.prepare(4096), asio::redirect_error(use_awaitable, ec));
            conn.disarm();
            if (ec) co_return;
            conn.buf.commit(n);
        }
        if (!first) {
            headerStart = Clock::now();
            setPhase(Phase::kHeader);
        }
        first = false;
        Parser p;
        p.header_limit(static_cast<std::uint32_t>(conn.limits.maxHeaderBytes));
        p.body_limit(std::numeric_limits<std::uint64_t>::max());
        conn.armUntil(headerStart + conn.limits.headerTimeout);
        co_await bhttp::async_read_header(conn.sock, conn.buf, p,
                                          asio::redirect_error(use_awaitable, ec));
        conn.disarm();
        if (ec) {
            if (conn.cut || ec == bhttp::error::partial_message ||
                ec == bhttp::error::end_of_stream || ec == asio::error::eof ||
                ec == asio::error::connection_reset || ec == asio::error::operation_aborted) {
                co_return;
            }
            co_await simpleReply(conn, ec == bhttp::error::header_limit ? 431 : 400);
            co_return;
        }
        setPhase(Phase::kServing);
        auto& msg = p.get();
        if (msg.version() >= 20) {
            co_await simpleReply(conn, 505);
            co_return;
        }
        Request r;
        conn.spare->lend(r);
        r.remoteAddress = remoteAddress;
        r.remoteIsLoopback = remoteIsLoopback;
        r.method = std::string(msg.method_string());
        r.target.assign(msg.target());
        r.version = msg.version() == 10 ? 10 : 11;
        for (const auto& f : msg) r.headers.Add(f.name_string(), f.value());
        if (!framingIsSound(msg) || !parseTarget(r.target, r.method, r)) {
            co_await simpleReply(conn, 400);
            co_return;
        }
        if (auto cl = p.content_length()) r.contentLength = *cl;
        bool keepAlive = msg.keep_alive();
        bool expectContinue =
            r.version == 11 && EqualFoldASCII(r.headers.Get("Expect"), "100-continue");
        Body body(conn, p, expectContinue);
        body.setDeclared(r.contentLength);
        r.body = &body;
        Writer w(conn, r, body, keepAlive);
        const Plan plan = s.placement ? s.placement(r) : Plan{};
        if (plan.bodyFirst > 0) co_await body.readFirst(plan.bodyFirst);
        body.setWhere(plan.runs);
        co_await runRequest(s, conn, body, w, r, plan.runs);
        if (!w.failed()) {
            std::vector<Piece> pieces = w.takePieces();
            bool sent = co_await SendPieces(conn, pieces);
            if (!sent) co_return;
            conn.spare->keep(std::move(pieces));
        }
        bool reusable = !w.mustClose() && keepAlive;
        if (reusable) reusable = co_await skipBody(body, p, expectContinue);
        if (!reusable) {
            co_await lingerClose(conn);
            co_return;
        }
        conn.spare->keep(r);
    }
}

}  // namespace http::detail

namespace http {

std::function<void(std::function<void()>)> WorkerPool() {
    const detail::Current current = detail::current;
    if (current.service == nullptr) return {};
    return [&s = *current.service, client = *current.client](std::function<void()> job) {
        auto run = std::make_shared<std::function<void()>>([&s, client, job = std::move(job)] {
            detail::asio::post(s.pool, [&s, client, job] {
                job();
                s.work.Release(client);
            });
        });
        // Past the client's queue the job is dropped.
        if (s.work.Request(client, [run] { (*run)(); }) == WorkBudget::Turn::kNow) (*run)();
    };
}

}  // namespace http
