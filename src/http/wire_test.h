#pragma once

// Test support: a server on a loopback port and a raw client that speaks
// HTTP byte for byte, with a time limit on every wait so a fault fails the
// test instead of hanging it.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/http.h"
#include "http/listener.h"

namespace http::testing {

class TestServer {
 public:
    explicit TestServer(Handler handler, Limits limits = {}, Placement placement = {});
    ~TestServer();
    int port() const { return port_; }

 private:
    std::unique_ptr<Listener> listener_;
    std::thread thread_;
    int port_ = 0;
};

struct Reply {
    int status = 0;
    std::string statusLine;
    Headers headers;
    std::string body;
    bool complete = false;  // the framing's end was reached
};

class Wire {
 public:
    explicit Wire(int port);
    ~Wire();
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;

    bool Send(std::string_view bytes);
    // Half-closes: the server sees the end of the stream.
    void CloseSend();
    // Reads one reply; `head` when it answers a HEAD request (no body).
    Reply Read(bool head = false);
    // Reads until the peer closes; false when `limit` passes first.
    bool ReadToEnd(std::string& out, std::chrono::milliseconds limit = std::chrono::seconds(5));
    // True when the peer closed (or reset) within `limit`, discarding data.
    bool ClosedWithin(std::chrono::milliseconds limit);
    // Reads until `marker` has arrived; false on close or time out.
    bool ReadUntil(std::string_view marker,
                   std::chrono::milliseconds limit = std::chrono::seconds(5));
    const std::string& pending() const { return in_; }

 private:
    // One read of whatever is there; 0 on close, -1 on time out.
    long readSome(std::chrono::milliseconds limit);
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string in_;
    bool eof_ = false;
};

// One request on a fresh connection: the whole exchange.
Reply Exchange(int port, std::string_view request, bool head = false);

}  // namespace http::testing
