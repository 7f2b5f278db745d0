/*
 * Tests the HTTP server end to end over real loopback sockets. Each test starts a TestServer with
 * a handler, and sometimes with Limits and a plan. It sends raw HTTP/1.x bytes through Wire or
 * Exchange and checks the status, headers and body parsed from the reply. The echo handler returns
 * the server's reading of the request as one string, so parsing checks compare a single value.
 * Later tests cover Listen, Mux routing and redirects, Error and JSON replies, write coalescing,
 * the watchdog timeouts, and BodyProducer turns under worker and per-client limits.
 */
#include "http/listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "http/mux.h"
#include "http/serve.h"
#include "http/wire_test.h"

namespace http {
namespace {

using testing::Exchange;
using testing::Reply;
using testing::TestServer;
using testing::Wire;
using namespace std::chrono_literals;

// Echoes what the server made of the request, so the tests can check parsing.
void echo(ResponseWriter& w, Request& r) {
    // The body is read up to 1 MiB. A failed read shows as "!" in the echo, so a test can tell a
    // failed read from an empty body.
    auto body = r.ReadBody(1 << 20);
    // Worked example: "GET /a?q=x+y%21" echoes path /a, raw query "q=x+y%21" and decoded q "x y!".
    // The "+" becomes a space, %21 becomes "!", and v=11 stands for HTTP/1.1.
    std::string out = r.method + " " + r.path + " ?" + r.rawQuery + " q=" + r.Query("q") +
                      " v=" + std::to_string(r.version) +
                      " loop=" + (r.remoteIsLoopback ? "1" : "0") + " body=" + (body ? *body : "!");
    w.Header().Set("Content-Type", "text/plain");
    (void)w.Write(out);
}

TEST(Serve, KeepAliveServesSeveralRequestsOnOneConnection) {
    TestServer s(echo);
    Wire c(s.port());
    c.Send("GET /a?q=x+y%21 HTTP/1.1\r\nHost: h\r\n\r\n");
    Reply r1 = c.Read();
    EXPECT_EQ(r1.status, 200);
    EXPECT_EQ(r1.body, "GET /a ?q=x+y%21 q=x y! v=11 loop=1 body=");
    EXPECT_EQ(r1.headers.Get("Content-Length"), std::to_string(r1.body.size()));
    // A kept-alive HTTP/1.1 reply carries no Connection header; only the request that asks for
    // close gets one back.
    EXPECT_FALSE(r1.headers.Has("Connection"));
    EXPECT_TRUE(r1.headers.Has("Date"));

    // Two requests in one packet, the second with a body.
    c.Send(
        "GET /%7Eb%20c HTTP/1.1\r\nHost: h\r\n\r\n"
        "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello");
    // In the path, %7E decodes to "~" and %20 to a space; the raw query stays empty.
    EXPECT_EQ(c.Read().body, "GET /~b c ? q= v=11 loop=1 body=");
    EXPECT_EQ(c.Read().body, "POST /p ? q= v=11 loop=1 body=hello");

    c.Send(
        "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
        "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
    // The chunks "abc" and "de" are joined into one body, the zero chunk ends it, and the
    // connection stays open for the next request.
    EXPECT_EQ(c.Read().body, "POST /c ? q= v=11 loop=1 body=abcde");

    c.Send("GET /last HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    Reply last = c.Read();
    EXPECT_EQ(last.headers.Get("Connection"), "close");
    EXPECT_TRUE(c.ClosedWithin(5s));
}

TEST(Serve, Http10BodyWithoutLengthEndsWithTheConnection) {
    TestServer s([](ResponseWriter& w, Request&) {
        w.WriteHeader(200);
        std::string big(100 * 1024, 'x');  // past the coalescing buffer: streamed
        (void)w.Write(big);
        (void)w.Write("end");
    });
    // An HTTP/1.0 client cannot read chunked encoding. A reply with no length is therefore ended
    // by closing the connection, and that close is what makes it complete.
    Reply r10 = Exchange(s.port(), "GET / HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(r10.complete);
    EXPECT_FALSE(r10.headers.Has("Content-Length"));
    EXPECT_FALSE(r10.headers.Has("Transfer-Encoding"));
    EXPECT_EQ(r10.headers.Get("Connection"), "close");
    EXPECT_EQ(r10.body.size(), 100 * 1024 + 3);

    Wire c(s.port());
    c.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    Reply r11 = c.Read();
    // The same unlengthed, streamed reply to HTTP/1.1 is sent chunked instead, so the connection
    // survives for the next request.
    EXPECT_EQ(r11.headers.Get("Transfer-Encoding"), "chunked");
    EXPECT_EQ(r11.body.size(), 100 * 1024 + 3);
    EXPECT_TRUE(r11.complete);
    c.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");  // still open
    EXPECT_EQ(c.Read().body.size(), 100 * 1024 + 3);
}

TEST(Serve, Http10KeepAliveWhenAsked) {
    TestServer s(echo);
    Wire c(s.port());
    // HTTP/1.0 closes by default. Only an explicit keep-alive keeps the connection open, and the
    // second request, which lacks it, is answered and then closed.
    c.Send("GET /x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    Reply r = c.Read();
    EXPECT_EQ(r.body, "GET /x ? q= v=10 loop=1 body=");
    EXPECT_EQ(r.headers.Get("Connection"), "keep-alive");
    c.Send("GET /y HTTP/1.0\r\n\r\n");
    EXPECT_EQ(c.Read().body, "GET /y ? q= v=10 loop=1 body=");
    EXPECT_TRUE(c.ClosedWithin(5s));
}

TEST(Serve, HeadGetsTheHeaderOfGetWithoutBody) {
    TestServer s([](ResponseWriter& w, Request&) { (void)w.Write("twelve bytes"); });
    Wire c(s.port());
    c.Send("HEAD / HTTP/1.1\r\nHost: h\r\n\r\n");
    Reply head = c.Read(true);
    EXPECT_EQ(head.status, 200);
    // The length is the one GET would send for "twelve bytes", even though HEAD sends no body.
    EXPECT_EQ(head.headers.Get("Content-Length"), "12");
    // The next reply must follow at once: no body bytes in between.
    c.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    Reply get = c.Read();
    // Any body bytes after the HEAD reply would be read here first and break this status line.
    EXPECT_EQ(get.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(get.body, "twelve bytes");
}

TEST(Serve, ExpectContinueIsAnsweredBeforeTheBody) {
    TestServer s(echo);
    Wire c(s.port());
    c.Send("POST /u HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
    ASSERT_TRUE(c.ReadUntil("\r\n\r\n", 5s));
    // The interim reply arrives before any body byte is sent, because echo asks for the body.
    EXPECT_EQ(c.pending(), "HTTP/1.1 100 Continue\r\n\r\n");
    c.Send("data");
    // The first Read returns the 100 reply itself; the final reply follows.
    Reply r = c.Read();  // reads past the interim reply
    EXPECT_EQ(r.status, 100);
    Reply final = c.Read();
    EXPECT_EQ(final.status, 200);
    EXPECT_EQ(final.body, "POST /u ? q= v=11 loop=1 body=data");
}

TEST(Serve, NoContinueWhenTheHandlerIgnoresTheBody) {
    // The handler never reads the announced 100000-byte body, so no 100 Continue is sent and the
    // connection is closed after the 403.
    TestServer s([](ResponseWriter& w, Request&) { Error(w, 403, "no"); });
    Wire c(s.port());
    c.Send("POST /u HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\nExpect: 100-continue\r\n\r\n");
    Reply r = c.Read();
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.headers.Get("Connection"), "close");
    EXPECT_TRUE(c.ClosedWithin(5s));
}

TEST(Serve, BadRequestsAreRefused) {
    TestServer s(echo);
    struct Row {
        std::string request;
        int status;
    };
    // The rows are: a request line with no method or version, a header line with no colon, a bad
    // percent escape in the path, both Content-Length and chunked, two different Content-Lengths,
    // and a 70 KiB header field that gets 431. Each is answered and then closed.
    const Row rows[] = {
        {"garbage\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nno colon here\r\n\r\n", 400},
        {"GET /%zz HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
         "0\r\n\r\n",
         400},
        {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400},
        {"GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n", 431},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request.substr(0, 60));
        Wire c(s.port());
        c.Send(row.request);
        Reply r = c.Read();
        EXPECT_EQ(r.status, row.status);
        EXPECT_TRUE(c.ClosedWithin(5s));
    }
    // A header just under the limit passes.
    Reply ok =
        Exchange(s.port(),
                 "GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(60 * 1024, 'a') + "\r\n\r\n");
    // 60 KiB passes and 70 KiB fails, so the header limit lies between the two.
    EXPECT_EQ(ok.status, 200);
}

TEST(Serve, ShortBodyFailsTheReadAndLongBodyDoesNotLeakIntoTheNextRequest) {
    std::atomic<bool> readFailed{false};
    TestServer s([&](ResponseWriter& w, Request& r) {
        auto b = r.ReadBody(1000);
        if (!b) readFailed = true;
        (void)w.Write(b ? *b : "");
    });
    {
        Wire c(s.port());
        c.Send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc");
        // The client half-closes: the body can never complete.
        c.CloseSend();
        EXPECT_TRUE(c.ClosedWithin(5s));
        // Only 3 of the 10 declared bytes arrive before the half-close, so ReadBody returns no
        // value.
        EXPECT_TRUE(readFailed);
    }
    // The extra bytes after a declared body are parsed as the next request.
    Wire c(s.port());
    // Content-Length 3 takes "abc". The leftover "XYZ" line is then parsed as a request line with
    // no method or version, which gets 400.
    c.Send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabcXYZ\r\n\r\n");
    EXPECT_EQ(c.Read().body, "abc");
    EXPECT_EQ(c.Read().status, 400);
}

TEST(Serve, HandlerWritingPastItsContentLengthIsCut) {
    TestServer s([](ResponseWriter& w, Request&) {
        w.Header().Set("Content-Length", "3");
        // Write reports false once data goes past the declared length. Only "abc" is sent, and the
        // reply to the second pipelined request shows the stream stayed in step.
        EXPECT_FALSE(w.Write("abcdef"));
    });
    Wire c(s.port());
    c.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(c.Read().body, "abc");
    EXPECT_EQ(c.Read().body, "abc");
}

TEST(Serve, HandlerWritingLessThanItsContentLengthClosesTheConnection) {
    TestServer s([](ResponseWriter& w, Request&) {
        w.Header().Set("Content-Length", "10");
        (void)w.Write("abc");
    });
    Wire c(s.port());
    c.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    std::string all;
    // With 3 of 10 declared bytes sent, only the close ends the reply, so ReadToEnd reads to EOF
    // and the stream ends right after "abc".
    EXPECT_TRUE(c.ReadToEnd(all));
    EXPECT_TRUE(all.ends_with("\r\n\r\nabc"));
}

TEST(Serve, ReportsLoopbackPeer) {
    std::string addr;
    TestServer s([&](ResponseWriter& w, Request& r) {
        addr = r.remoteAddress;
        (void)w.Write(r.remoteIsLoopback ? "1" : "0");
    });
    EXPECT_EQ(Exchange(s.port(), "GET / HTTP/1.1\r\nHost: h\r\n\r\n").body, "1");
    // The test client's peer address is reported as the IPv4 loopback.
    EXPECT_EQ(addr, "127.0.0.1");
}

TEST(Listen, DualStackOnAllAddressesWithSystemPort) {
    // Port 0 lets the system choose a free port, which Port() then reports.
    auto l = Listen(0);
    ASSERT_TRUE(l) << l.error().Message();
    EXPECT_GT(l->Port(), 0);
    // The same port again is busy.
    auto again = Listen(l->Port());
    ASSERT_FALSE(again);
    // The error text starts with "listen tcp :" and the busy port.
    EXPECT_TRUE(again.error().Message().starts_with("listen tcp :" + std::to_string(l->Port())));
}

TEST(Mux, ExactRoutesFallbackAndCanonicalRedirects) {
    Mux mux;
    mux.Handle("/api/status", [](ResponseWriter& w, Request&) { (void)w.Write("status"); });
    mux.Handle("/api/items/",
               [](ResponseWriter& w, Request& r) { (void)w.Write("item " + r.path); });
    mux.Fallback([](ResponseWriter& w, Request& r) { Error(w, 404, "fallback " + r.path); });
    TestServer s([&](ResponseWriter& w, Request& r) { mux.ServeHTTP(w, r); });
    struct Row {
        std::string target;
        int status;
        std::string location;
        std::string body;
    };
    // /api/status matches only exactly, even with a query added. "/api/items/" matches one more
    // segment but not two, and not the bare "/api/items". Non-canonical paths get a 301 to the
    // cleaned path with the query kept. For example, "/a%2F..%2Fb" decodes to "/a/../b" and cleans
    // to "/b", while other escapes such as %20 stay encoded.
    const Row rows[] = {
        {"/api/status", 200, "", "status"},
        {"/api/status?x=1", 200, "", "status"},
        {"/api/status/", 404, "", "fallback /api/status/\n"},
        {"/api/statusx", 404, "", "fallback /api/statusx\n"},
        {"/api/items/", 200, "", "item /api/items/"},
        {"/api/items/7", 200, "", "item /api/items/7"},
        {"/api/items/7/8", 404, "", "fallback /api/items/7/8\n"},
        {"/api/items", 404, "", "fallback /api/items\n"},
        {"//api//status", 301, "/api/status", ""},
        {"/a/../api/status?share_id=1&x", 301, "/api/status?share_id=1&x", ""},
        {"/./x", 301, "/x", ""},
        {"/a%2F..%2Fb", 301, "/b", ""},
        {"/a%20b/../c%20d", 301, "/c%20d", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target);
        // DELETE is used throughout, which shows that routing does not depend on the method.
        Reply r = Exchange(s.port(), "DELETE " + row.target + " HTTP/1.1\r\nHost: h\r\n\r\n");
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.headers.Get("Location"), row.location);
        // Redirect bodies are not compared in the table; the GET below checks one.
        if (row.status != 301) {
            EXPECT_EQ(r.body, row.body);
        }
    }
    Reply get = Exchange(s.port(), "GET //x HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(get.body, "<a href=\"/x\">Moved Permanently</a>.\n\n");
}

TEST(Reply, ErrorAndJSONForms) {
    TestServer s([](ResponseWriter& w, Request& r) {
        if (r.path == "/e") {
            // The Content-Length set before Error does not reach the reply. The body read is just
            // the 19-byte message plus its newline.
            w.Header().Set("Content-Length", "99");
            Error(w, 405, "Method not allowed");
        } else {
            base::json::Value v;
            v["b"] = "<&>";
            v["a"] = 1;
            JSON(w, v);
        }
    });
    Reply e = Exchange(s.port(), "GET /e HTTP/1.1\r\nHost: h\r\n\r\n");
    // The reason phrase is the standard one for 405, not the handler's message.
    EXPECT_EQ(e.statusLine, "HTTP/1.1 405 Method Not Allowed");
    EXPECT_EQ(e.headers.Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(e.headers.Get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(e.body, "Method not allowed\n");
    Reply j = Exchange(s.port(), "GET /j HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(j.status, 200);
    EXPECT_EQ(j.headers.Get("Content-Type"), "application/json");
    EXPECT_EQ(j.body, "{\"b\":\"\\u003c\\u0026\\u003e\",\"a\":1}\n");
}

TEST(Reply, SmallWritesAreCoalescedIntoFewChunks) {
    TestServer s([](ResponseWriter& w, Request&) {
        w.WriteHeader(200);
        // 20000 writes of 10 bytes make 200000 bytes.
        for (int i = 0; i < 20000; ++i) (void)w.Write("0123456789");
    });
    Wire c(s.port());
    c.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    std::string raw;
    ASSERT_TRUE(c.ReadUntil("\r\n0\r\n\r\n"));
    raw = c.pending();
    std::size_t chunks = 0;
    // Walks the chunked body: a hex size line, then n bytes and CR LF, so p jumps to eol + 2 + n +
    // 2, the next size line.
    for (std::size_t p = raw.find("\r\n\r\n") + 4; p < raw.size();) {
        std::size_t eol = raw.find("\r\n", p);
        std::size_t n = std::stoull(raw.substr(p, eol - p), nullptr, 16);
        if (n == 0) break;
        ++chunks;
        p = eol + 2 + n + 2;
        // A chunk followed by anything other than the final "0" chunk is not the last data chunk,
        // so it must be nearly full.
        if (raw.compare(p, 3, "0\r\n") != 0) {
            EXPECT_GE(n, 60000u);  // all but the last
        }
    }
    EXPECT_LE(chunks, 5u);  // 200,000 bytes in chunks of about 64 KiB
}

TEST(Watchdog, CutsSlowHeadersAndIdleConnectionsButNotNormalRequests) {
    Limits limits;
    // All three timeouts are 300 ms, so each case ends well within the 5 s waits below.
    limits.headerTimeout = 300ms;
    limits.idleTimeout = 300ms;
    limits.progressTimeout = 300ms;
    TestServer s(echo, limits);

    Wire slow(s.port());
    slow.Send("GET / HTTP/1.1\r\n");
    // The header never completes, so the header timeout closes the connection.
    EXPECT_TRUE(slow.ClosedWithin(5s));

    Wire idle(s.port());
    idle.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(idle.Read().status, 200);
    // No second request follows the reply, so the idle timeout closes the connection.
    EXPECT_TRUE(idle.ClosedWithin(5s));

    // A request that keeps moving is not cut, although it takes longer than
    // every limit in total.
    Wire steady(s.port());
    steady.Send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\n");
    // Five bytes 100 ms apart take 500 ms in total, past every 300 ms limit, but each gap is
    // shorter than progressTimeout.
    for (char ch : std::string("abcde")) {
        std::this_thread::sleep_for(100ms);
        steady.Send(std::string(1, ch));
    }
    Reply r = steady.Read();
    EXPECT_EQ(r.body, "POST / ? q= v=11 loop=1 body=abcde");

    // A body that stops moving is cut.
    Wire stalled(s.port());
    stalled.Send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nab");
    Reply cut = stalled.Read();
    // Whether any reply comes at all is left open; the check only rules out a completed body.
    EXPECT_FALSE(cut.complete && cut.status == 200 && cut.body.ends_with("abcde"));
    EXPECT_TRUE(stalled.ClosedWithin(5s));
}

TEST(Watchdog, SlowConnectionsDoNotHoldUpOthers) {
    Limits limits;
    // While 20 connections sit in the middle of their headers, a fresh request must still be
    // served, well before the 2 s header timeout would free them.
    limits.headerTimeout = 2s;
    TestServer s(echo, limits);
    std::vector<std::unique_ptr<Wire>> slow;
    for (int i = 0; i < 20; ++i) {
        slow.push_back(std::make_unique<Wire>(s.port()));
        slow.back()->Send("GET / HTTP/1.1\r\nHo");
    }
    Reply r = Exchange(s.port(), "GET /fresh HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(r.body, "GET /fresh ? q= v=11 loop=1 body=");
}

// Writes `turns` turns of 1 MiB, each filled with its own letter; every
// third turn first answers kLater, waking the core at once or from another
// thread a moment later.
class Letters : public BodyProducer {
 public:
    explicit Letters(int turns) : turns_(turns) {}
    ~Letters() override {
        // The waker threads are joined here, so none is left running once the producer is
        // destroyed.
        for (auto& t : wakers_) t.join();
    }
    Next Produce(ResponseWriter& w, const std::function<void()>& wake) override {
        // Turns 1, 4, 7 and so on answer kLater once. waited_ makes the next call for the same
        // turn write its megabyte instead.
        if (turn_ % 3 == 1 && !waited_) {
            waited_ = true;
            // Of those turns, even ones (4, 10, …) call wake inside Produce; odd ones (1, 7, …)
            // are woken from a thread 10 ms later.
            if (turn_ % 2 == 0) {
                wake();
            } else {
                wakers_.emplace_back([wake] {
                    std::this_thread::sleep_for(10ms);
                    wake();
                });
            }
            return Next::kLater;
        }
        waited_ = false;
        (void)w.Write(std::string(1 << 20, static_cast<char>('a' + turn_ % 26)));
        // kDone comes after exactly turns_ writes.
        return ++turn_ == turns_ ? Next::kDone : Next::kMore;
    }

 private:
    const int turns_;
    int turn_ = 0;
    bool waited_ = false;
    std::vector<std::thread> wakers_;
};

TEST(Producer, WritesTheBodyInTurnsWithoutHoldingAWorkerForAClientThatDoesNotRead) {
    Limits limits;
    limits.workerThreads = 1;
    // 48 turns of 1 MiB each, far more than the socket buffers hold while the client does not
    // read.
    static constexpr int kTurns = 48;
    TestServer s(
        [](ResponseWriter& w, Request& r) {
            w.Header().Set("Content-Type", "application/octet-stream");
            if (r.path != "/long") {
                (void)w.Write("short");
                return;
            }
            w.WriteHeader(200);
            r.producer = std::make_unique<Letters>(kTurns);
        },
        limits, [](const Request&) { return Plan{Runs::kOnWorker}; });
    Wire stalled(s.port());
    stalled.Send("GET /long HTTP/1.1\r\nHost: h\r\n\r\n");
    std::this_thread::sleep_for(200ms);  // the reply fills the socket's buffers
    // The one worker is free for another request meanwhile.
    Reply other = Exchange(s.port(), "GET /short HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(other.body, "short");

    Reply whole = stalled.Read();
    ASSERT_TRUE(whole.complete);
    EXPECT_EQ(whole.headers.Get("Transfer-Encoding"), "chunked");
    // kTurns << 20 is 48 MiB.
    ASSERT_EQ(whole.body.size(), std::size_t{kTurns} << 20);
    for (int t = 0; t < kTurns; ++t) {
        std::string_view part =
            std::string_view(whole.body).substr(static_cast<std::size_t>(t) << 20, 1 << 20);
        ASSERT_EQ(part.find_first_not_of(static_cast<char>('a' + t % 26)), part.npos) << t;
    }
    // The connection serves on.
    stalled.Send("GET /short HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(stalled.Read().body, "short");
}

TEST(Producer, PastItsTurnsAndItsQueueAnAddressIsAskedToComeBack) {
    Limits limits;
    limits.workerThreads = 4;
    // Of 7 connections from one address, 2 run and 3 queue, so 7 − 2 − 3 = 2 are refused with 503
    // and Retry-After 1.
    limits.maxClientJobs = 2;
    limits.maxClientQueue = 3;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    TestServer s(
        [released](ResponseWriter& w, Request&) {
            // Blocks until release, so the two running jobs keep their slots for the whole count.
            released.wait();
            (void)w.Write("done");
        },
        limits, [](const Request&) { return Plan{Runs::kOnWorker}; });
    std::vector<std::unique_ptr<Wire>> wires;
    for (int i = 0; i < 7; ++i) {
        wires.push_back(std::make_unique<Wire>(s.port()));
        wires.back()->Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    }
    // Two run and three wait, whichever they are: the other two are refused
    // at once.
    int refused = 0;
    std::vector<Wire*> waiting;
    for (auto& wire : wires) waiting.push_back(wire.get());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (refused < 2 && std::chrono::steady_clock::now() < deadline) {
        std::erase_if(waiting, [&](Wire* wire) {
            // Each wire is polled for 20 ms; only the refused ones have a reply header yet.
            if (!wire->ReadUntil("\r\n\r\n", 20ms)) return false;
            Reply r = wire->Read();
            EXPECT_EQ(r.status, 503);
            EXPECT_EQ(r.headers.Get("Retry-After"), "1");
            ++refused;
            return true;
        });
    }
    EXPECT_EQ(refused, 2);
    release.set_value();
    // After release, the two running requests finish and the three queued ones are served in turn,
    // all with "done".
    for (Wire* wire : waiting) EXPECT_EQ(wire->Read().body, "done");
}

}  // namespace
}  // namespace http
