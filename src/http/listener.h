#pragma once

// The listening socket and the event-driven core that serves it: one event
// loop per core holds every connection, a bounded worker pool runs the
// handlers that may block, and a connection budget keeps any one client from
// holding the connections everyone needs.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "base/error.h"
#include "http/http.h"

namespace http {

// Limits that keep slow, idle or greedy clients from holding connections for
// ever, while never cutting off a transfer that moves. Tests shorten them.
struct Limits {
    // From the first byte of a request to the end of its header.
    std::chrono::milliseconds headerTimeout = std::chrono::seconds(60);
    // A keep-alive connection waiting for its next request.
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(120);
    // One body read or reply write that moves no byte.
    std::chrono::milliseconds progressTimeout = std::chrono::minutes(5);
    // Request line plus header fields; larger headers get 431.
    std::size_t maxHeaderBytes = 64 * 1024;
    // Open connections; Serve holds fewer when the open-file limit allows
    // fewer. At the cap a connection that has not finished its header, else
    // the oldest idle keep-alive one, is closed for a new one; when there is
    // neither, new ones wait in the backlog.
    std::size_t maxConnections = 1000;
    // Open connections of one address; 0 means an eighth of the cap. The
    // addresses of one IPv6 /64 hold four times that together. An address
    // (or a /64) at its cap loses its own oldest header-less, else idle,
    // connection to a new one, or when it has none the new one is closed.
    std::size_t maxClientConnections = 0;
    // Threads for handlers that may block (disk, hashing, compression); a
    // request waits for one when all are busy. 0: the core's default.
    std::size_t workerThreads = 0;
    // Requests of one client (an address) on the worker pool at once; 0
    // means half the workers, so that no client can take them all.
    std::size_t maxClientJobs = 0;
    // Requests of one client waiting for their turn beyond those; more are
    // answered 503 with Retry-After.
    std::size_t maxClientQueue = 64;
};

// Where a request's handler runs: on the connection's event loop, for work
// that never blocks (its reply is gathered and sent once it returns; it must
// not read the request body unless it was read first), or on a worker thread,
// for work that reads a body, touches large folders, hashes or compresses.
enum class Runs { kOnLoop, kOnWorker };

// How the core serves one request.
struct Plan {
    Runs runs = Runs::kOnWorker;
    // When not 0, the body, up to this many bytes, is read on the event loop
    // before the handler runs, and the handler's reads come from memory: a
    // client that sends a small body slowly, or never, then holds a
    // connection, never a worker. A longer body is cut at the limit.
    std::size_t bodyFirst = 0;
};
using Placement = std::function<Plan(const Request&)>;

// The worker pool of the request whose handler, or producer, runs on the
// calling thread, as a function that queues a job there (an archive
// compresses files ahead); empty when the calling thread is not one of a
// pool's workers. The jobs take turns of the request's client like its
// requests do, so its background work counts against its share of the pool;
// a job past the client's queue is dropped. Whoever waits on a job must be
// ready to do it itself when nobody has started it.
std::function<void(std::function<void()>)> WorkerPool();

enum class Interfaces { kAll, kLoopback };

// A TCP socket listening on all local addresses (IPv6 and IPv4 together where
// the system has IPv6, else IPv4 only).
class Listener {
 public:
    Listener(Listener&&) noexcept;
    Listener& operator=(Listener&&) noexcept;
    ~Listener();

    // The bound port.
    int Port() const;
    // Makes a running Serve stop accepting, close every connection and
    // return. Safe from any thread.
    void Close();

    struct Impl;

 private:
    explicit Listener(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    friend base::Result<Listener> Listen(int port, Interfaces on);
    friend base::Status Serve(Listener& listener, Handler handler, Limits limits,
                              Placement placement);
};

// Binds `port` (0: a port the system chooses) on all addresses, or on the
// IPv4 loopback address only (for tests and local tools).
base::Result<Listener> Listen(int port, Interfaces on = Interfaces::kAll);

// Accepts connections and serves them with `handler` until the listener fails
// or is closed; `placement` says where each request's handler runs (by
// default on a worker thread). Blocks the calling thread, which becomes one
// of the event loops. `listener` must outlive the call.
base::Status Serve(Listener& listener, Handler handler, Limits limits = {},
                   Placement placement = {});

}  // namespace http
