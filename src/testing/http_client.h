#pragma once

// Test support: a plain HTTP/1.1 client over a raw loopback socket, so tests
// see exactly the bytes the server sends.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct Reply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // chunked bodies are decoded
    std::string raw;   // everything received

    // The first value of header `name` (any letter case), or "".
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
};

// Sends `request` (complete raw bytes) to 127.0.0.1:`port`, reads until the
// server closes or the reply is complete, and parses it. A HEAD request must
// pass `head` so a Content-Length is not waited for.
Reply Exchange(int port, const std::string& request, bool head = false,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Sends `request`, reads until at least `bytes` bytes of the reply have come
// (or the server closes), and closes the connection: a client that leaves in
// the middle of a reply. Returns what came.
std::string LeaveAfter(int port, const std::string& request, std::size_t bytes);

// Builds and sends a request with "Connection: close".
Reply Fetch(int port, const std::string& method, const std::string& target,
            const std::vector<std::pair<std::string, std::string>>& headers = {},
            const std::string& body = "");

// Percent-encodes a query value.
std::string QueryEscape(const std::string& s);

}  // namespace testing_support
