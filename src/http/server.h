#pragma once

// The listening socket and the serving loop: one thread per connection.

#include <chrono>
#include <cstddef>
#include <memory>

#include "base/error.h"
#include "http/http.h"

namespace http {

// Limits that keep slow or idle clients from holding threads for ever, while
// never cutting off a transfer that moves. Tests shorten them.
struct Limits {
    // From the first byte of a request to the end of its header.
    std::chrono::milliseconds headerTimeout = std::chrono::seconds(60);
    // A keep-alive connection waiting for its next request.
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(120);
    // One body read or reply write that moves no byte.
    std::chrono::milliseconds progressTimeout = std::chrono::minutes(5);
    // Request line plus header fields; larger headers get 431.
    std::size_t maxHeaderBytes = 64 * 1024;
    // Open connections; further ones wait in the listen backlog.
    std::size_t maxConnections = 1000;
};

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
    // Makes a running Serve return after its current accept (connections
    // already open are served to their end). Safe from any thread.
    void Close();

    struct Impl;

 private:
    explicit Listener(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    friend base::Result<Listener> Listen(int port, Interfaces on);
    friend base::Status Serve(Listener& listener, Handler handler, Limits limits);
};

// Binds `port` (0: a port the system chooses) on all addresses, or on the
// IPv4 loopback address only (for tests and local tools).
base::Result<Listener> Listen(int port, Interfaces on = Interfaces::kAll);

// Accepts connections and serves each on its own thread with `handler` until
// the listener fails or is closed. Blocks the calling thread. `listener` must
// outlive the call.
base::Status Serve(Listener& listener, Handler handler, Limits limits = {});

}  // namespace http
