// The listening socket, the event loops and the worker pool, and the
// connection budget applied at accept.

#include "http/listener.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "http/budget.h"
#include "http/connection.h"
#include "http/descriptors.h"
#include "http/transfer.h"

namespace http {

namespace asio = detail::asio;
using asio::use_awaitable;
using detail::Conn;
using detail::Spare;
using detail::tcp;

namespace {

// Handlers that may block wait for a worker thread when all are busy; this
// many keep uploads, archives and PIN checks of several clients moving at
// once while bounding the threads a flood of such requests can take.
constexpr std::size_t kDefaultWorkerThreads = 16;

}  // namespace

// State shared by the Listener handle and a running Serve: the listener's own event loop, run by
// Serve's calling thread, and its acceptor; mu guards closed and stop.
struct Listener::Impl {
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    int port = 0;
    std::mutex mu;
    bool closed = false;
    std::function<void()> stop;  // set while Serve runs
};

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;

int Listener::Port() const { return impl_->port; }

// Takes stop under the lock but calls it after, with mu released; the closed flag lets only the
// first call act, and a Close before Serve makes Serve return at once.
void Listener::Close() {
    std::function<void()> stop;
    {
        std::lock_guard lock(impl_->mu);
        if (impl_->closed) return;
        impl_->closed = true;
        stop = impl_->stop;
    }
    if (stop) stop();
}

// For kAll tries one IPv6 socket with v6_only off, to take both families, and falls back to IPv4
// when that socket cannot be opened or set. Port 0 lets the system choose; the bound port is read
// back. Exceptions become failures too.
base::Result<Listener> Listen(int port, Interfaces on) {
    std::string where = "listen tcp :" + std::to_string(port);
    if (port < 0 || port > 65535) return base::Fail(where + ": invalid port");
    try {
        auto impl = std::make_unique<Listener::Impl>();
        boost::system::error_code ec;
        bool v6 = false;
        if (on == Interfaces::kAll) {
            impl->acceptor.open(tcp::v6(), ec);
            v6 = !ec;
        }
        if (v6) {
            impl->acceptor.set_option(asio::ip::v6_only(false), ec);
            if (ec) {
                // Closed so the IPv4 open below starts on a fresh socket.
                impl->acceptor.close(ec);
                v6 = false;
            }
        }
        if (!v6) {
            impl->acceptor.open(tcp::v4(), ec);
            if (ec) return base::Fail(where + ": socket: " + ec.message());
        }
        detail::PrepareListenSocket(static_cast<std::intptr_t>(impl->acceptor.native_handle()));
        auto any = v6 ? asio::ip::address(asio::ip::address_v6::any())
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

using Work = asio::executor_work_guard<asio::io_context::executor_type>;

// Everything one Serve call runs with; it lives on Serve's stack, so every loop thread and pool
// worker using it must end before Serve returns.
struct ServeState {
    // Defaults: jobs per client are half the workers, at least 1 (16 give 8); connections per
    // address an eighth of the cap, at least 1 (1000 give 125). service gets the member limits,
    // which outlive the parameter of the same name.
    ServeState(Listener::Impl& l, Handler handler, const Limits& limits, Placement placement,
               std::size_t workers, std::size_t connections)
        : listener(l),
          limits(limits),
          pool(workers),
          // One client's requests take at most half the workers; past its
          // queue a client is asked to come back.
          turns(limits.maxClientJobs ? limits.maxClientJobs : std::max<std::size_t>(workers / 2, 1),
                limits.maxClientQueue),
          service{std::move(handler), std::move(placement), this->limits, pool, turns},
          budget(connections, limits.maxClientConnections
                                  ? limits.maxClientConnections
                                  : std::max<std::size_t>(connections / 8, 1)) {}

    Listener::Impl& listener;
    Limits limits;
    asio::thread_pool pool;
    WorkBudget turns;
    detail::Service service;
    ConnectionBudget budget;
    // Event loops besides the listener's own, each run by one thread.
    std::vector<std::unique_ptr<asio::io_context>> loops;
    // The spare storage of each loop, the listener's own first.
    std::vector<std::shared_ptr<Spare>> spares;
    std::vector<Work> work;
    std::vector<std::thread> threads;
    std::size_t next = 0;

    std::mutex mu;
    // Connections still being served, by budget id, guarded by mu; weak pointers, so the map keeps
    // none alive.
    std::unordered_map<ConnectionBudget::Id, std::weak_ptr<Conn>> live;
    bool stopping = false;
    std::atomic<ConnectionBudget::Id> lastId{0};

    struct Loop {
        asio::io_context& io;
        std::shared_ptr<Spare> spare;
    };
    // Index 0 is the listener's own loop, 1..n the others, spares in the same order: with three
    // extra loops, calls go to the listener's loop, loops 0, 1, 2, then the listener's again.
    Loop nextLoop() {
        std::size_t i = next++ % (loops.size() + 1);
        return {i == 0 ? listener.io : *loops[i - 1], spares[i]};
    }

    // Ends the loops once the listener is closed and no connection is left.
    void stopWhenDrainedLocked() {
        // Caller holds mu. Dropping the work guards lets each run() return, and stop ends them at
        // once.
        if (!stopping || !live.empty()) return;
        for (auto& w : work) w.reset();
        listener.io.stop();
        for (auto& l : loops) l->stop();
    }

    void beginStop() {
        // Posted to the listener's loop, where accept runs, since Close may come from any thread;
        // closing the acceptor aborts the pending accept. With no connection live the loops stop
        // here, else the last finishing connection stops them.
        asio::post(listener.io, [this] {
            boost::system::error_code ignored;
            listener.acceptor.close(ignored);
            std::lock_guard lock(mu);
            stopping = true;
            for (auto& [id, weak] : live) closeSoon(weak);
            stopWhenDrainedLocked();
        });
    }

    // The close runs on the connection's own loop, locking the weak pointer again since the
    // connection may have ended meanwhile.
    static void closeSoon(const std::weak_ptr<Conn>& weak) {
        if (auto c = weak.lock()) {
            asio::post(c->sock.get_executor(), [weak] {
                if (auto c = weak.lock()) c->close();
            });
        }
    }

    void start(tcp::socket sock, std::shared_ptr<Spare> spare, ConnectionBudget::Id id) {
        auto c = std::make_shared<Conn>(std::move(sock), limits, std::move(spare));
        {
            std::lock_guard lock(mu);
            // Registered before anything runs, so a stop cannot see an empty map while this
            // connection lives.
            live[id] = c;
        }
        auto ex = c->sock.get_executor();
        asio::co_spawn(ex, detail::WatchDeadline(c), asio::detached);
        asio::co_spawn(
            ex,
            [this, c, id]() -> asio::awaitable<void> {
                co_await detail::ServeConnection(
                    c, service, [this, id](ConnectionBudget::Phase p) { budget.SetPhase(id, p); });
            },
            [this, c, id](std::exception_ptr) {
                // The only place an entry leaves live: runs however serving ends, frees the budget
                // slot and may complete a pending stop.
                c->close();
                budget.Release(id);
                std::lock_guard lock(mu);
                live.erase(id);
                stopWhenDrainedLocked();
            });
    }

    asio::awaitable<void> accept() {
        std::chrono::milliseconds backoff(0);
        for (;;) {
            const Loop loop = nextLoop();
            // The socket belongs to the chosen loop, so the connection's work runs there.
            tcp::socket sock(loop.io);
            boost::system::error_code ec;
            co_await listener.acceptor.async_accept(sock, asio::redirect_error(use_awaitable, ec));
            if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor ||
                !listener.acceptor.is_open()) {
                co_return;
            }
            asio::steady_timer pause(listener.io);
            if (ec) {
                // Out of descriptors or memory: wait a little and try again.
                backoff = std::clamp(backoff * 2, std::chrono::milliseconds(5),
                                     std::chrono::milliseconds(1000));
                // Doubles within 5 ms and 1 s: 0 is raised to 5, then 10, 20 ... 640, then 1280 is
                // cut to 1000; a successful accept resets it.
                pause.expires_after(backoff);
                co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
                continue;
            }
            backoff = std::chrono::milliseconds(0);
            auto peer = sock.remote_endpoint(ec);
            // A peer that is already gone is dropped; the socket closes as it leaves scope.
            if (ec) continue;
            Peer client = PeerOf(peer.address().to_string());
            ConnectionBudget::Id id = ++lastId;
            for (;;) {
                // The callback closes this connection on its own loop if it is still live when
                // called.
                auto verdict = budget.Admit(id, client, [this, id] {
                    std::lock_guard lock(mu);
                    if (auto it = live.find(id); it != live.end()) closeSoon(it->second);
                });
                if (verdict == ConnectionBudget::Verdict::kAdmitted) {
                    start(std::move(sock), loop.spare, id);
                    break;
                }
                if (verdict == ConnectionBudget::Verdict::kRefused) {
                    sock.close(ec);
                    break;
                }
                // Every connection is busy: this one waits its turn, and so
                // do the ones behind it in the backlog.
                pause.expires_after(std::chrono::milliseconds(20));
                // Retries every 20 ms with the same socket and id, accepting nothing else
                // meanwhile.
                co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
                if (!listener.acceptor.is_open()) co_return;
            }
        }
    }
};

}  // namespace

base::Status Serve(Listener& listener, Handler handler, Limits limits, Placement placement) {
    detail::IgnoreBrokenPipe();
    Listener::Impl& impl = *listener.impl_;
    const std::size_t cores = detail::UsableCores();
    // A cap above what the descriptors allow would let accepting fail for
    // everyone once they run out, the owner's own page included.
    std::size_t connections = ConnectionCap(limits.maxConnections, detail::RaiseDescriptorLimit());
    ServeState st(impl, std::move(handler), limits, std::move(placement),
                  limits.workerThreads ? limits.workerThreads : kDefaultWorkerThreads, connections);
    {
        std::lock_guard lock(impl.mu);
        if (impl.closed) return {};
        // stop refers to st on this stack; it is cleared below before st goes away.
        impl.stop = [&st] { st.beginStop(); };
    }
    Work mainWork(impl.io.get_executor());
    // One extra loop per usable core beyond the first, each kept running by a work guard while
    // idle; the listener's guard goes last.
    for (std::size_t i = 1; i < cores; ++i) {
        st.loops.push_back(std::make_unique<asio::io_context>(1));
        st.work.emplace_back(st.loops.back()->get_executor());
    }
    st.work.push_back(std::move(mainWork));
    for (std::size_t i = 0; i <= st.loops.size(); ++i)
        st.spares.push_back(std::make_shared<Spare>());
    for (auto& loop : st.loops) st.threads.emplace_back([&loop] { loop->run(); });
    // An acceptor that fails for good ends the serving as Close does.
    asio::co_spawn(impl.io, st.accept(), [&listener](std::exception_ptr) { listener.Close(); });
    impl.io.run();
    for (auto& t : st.threads) t.join();
    {
        std::lock_guard lock(impl.mu);
        impl.stop = nullptr;
    }
    // Handlers still on workers finish before st, which they use, is destroyed.
    st.pool.join();
    return {};
}

}  // namespace http
