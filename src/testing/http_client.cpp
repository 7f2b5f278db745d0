/*
 * A loopback HTTP/1.1 client for tests. Fetch builds the request text, and Exchange sends it
 * through connectAndSend. Exchange then reads without blocking until a deadline, re-parsing all
 * bytes received so far after every read, and returns the first complete Reply. parse splits the
 * head into a status and header pairs, then frames the body by chunked encoding, by
 * Content-Length, or by connection close. LeaveAfter reads only a prefix of the reply and drops
 * the connection, and QueryEscape percent-encodes values for request targets.
 */
#include "testing/http_client.h"

#include <utility>
// (Asio needs <utility> first with GCC 12.)
#include <boost/asio.hpp>
#include <cctype>
#include <cstdio>

namespace testing_support {
namespace {

namespace asio = boost::asio;

// Compares letter case only byte by byte; the unsigned char casts keep bytes above 127 valid for
// tolower.
bool iequals(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Parses `raw`; returns false while the reply is still incomplete.
bool parse(const std::string& raw, bool head, Reply& out) {
    // The head ends at the first blank line; until it arrives nothing is parsed and the caller
    // keeps reading.
    auto end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    Reply r;
    r.raw = raw;
    std::string head_text = raw.substr(0, end);
    size_t pos = head_text.find("\r\n");
    std::string status_line = head_text.substr(0, pos);
    // The code starts at offset 9, after "HTTP/1.1 ": "HTTP/1.1 204 No Content" gives 204; shorter
    // lines leave status 0.
    if (status_line.size() >= 12) r.status = std::atoi(status_line.c_str() + 9);
    // Each pass takes the line after `pos`; lines without a colon are skipped, and repeated names
    // are all kept in arrival order.
    while (pos != std::string::npos) {
        size_t next = head_text.find("\r\n", pos + 2);
        std::string line = head_text.substr(
            pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            r.headers.emplace_back(line.substr(0, colon), value);
        }
        pos = next;
    }
    std::string body = raw.substr(end + 4);
    // Replies to HEAD, and 204, 304 and 1xx replies, end at the blank line whatever their framing
    // headers say.
    bool no_body =
        head || r.status == 204 || r.status == 304 || (r.status >= 100 && r.status < 200);
    if (no_body) {
        out = r;
        return true;
    }
    if (iequals(r.Header("Transfer-Encoding"), "chunked")) {
        std::string decoded;
        size_t p = 0;
        for (;;) {
            size_t line_end = body.find("\r\n", p);
            if (line_end == std::string::npos) return false;
            // The size is hex and strtoull stops at a ';' extension: "1a\r\n" announces 26 data
            // bytes followed by CRLF.
            size_t size = std::strtoull(body.substr(p, line_end - p).c_str(), nullptr, 16);
            if (size == 0) {
                // The last chunk counts as complete only once the CRLF after its size line has
                // arrived too.
                if (body.find("\r\n", line_end + 2) == std::string::npos) return false;
                break;
            }
            // Waits for the size line's CRLF, all `size` data bytes and the CRLF after them before
            // taking the chunk.
            if (body.size() < line_end + 2 + size + 2) return false;
            decoded += body.substr(line_end + 2, size);
            p = line_end + 2 + size + 2;
        }
        r.body = decoded;
    } else if (r.HasHeader("Content-Length")) {
        size_t length = std::strtoull(r.Header("Content-Length").c_str(), nullptr, 10);
        // Bytes beyond Content-Length are left out of `body` but stay in `raw`.
        if (body.size() < length) return false;
        r.body = body.substr(0, length);
    } else {
        r.body = body;
        return false;  // close-delimited: complete only at end of stream
    }
    out = r;
    return true;
}

// Connects to 127.0.0.1:`port` and sends `request`; false when it cannot connect.
bool connectAndSend(asio::ip::tcp::socket& socket, int port, const std::string& request,
                    boost::system::error_code& ec) {
    socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
    if (ec) return false;
    asio::write(socket, asio::buffer(request), ec);
    return true;
}

}  // namespace

// Linear search that returns the first match; a missing header and an empty value both give "".
std::string Reply::Header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
        if (iequals(k, name)) return v;
    }
    return "";
}

// Tells a missing header from one with an empty value, which Header cannot.
bool Reply::HasHeader(const std::string& name) const {
    for (const auto& [k, v] : headers) {
        if (iequals(k, name)) return true;
    }
    return false;
}

Reply Exchange(int port, const std::string& request, bool head, std::chrono::milliseconds timeout) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    // A failed connect gives an empty Reply with status 0 and no raw bytes.
    if (!connectAndSend(socket, port, request, ec)) return {};
    std::string raw;
    Reply reply;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[65536];
    // With non-blocking reads, a would_block result goes to socket.wait until the socket is
    // readable, and then the deadline is checked again.
    socket.non_blocking(true);
    while (std::chrono::steady_clock::now() < deadline) {
        size_t n = socket.read_some(asio::buffer(buf), ec);
        if (ec == asio::error::would_block) {
            socket.wait(asio::socket_base::wait_read, ec);
            continue;
        }
        // End of stream and every other error end the reading.
        if (ec) break;
        raw.append(buf, n);
        if (parse(raw, head, reply)) return reply;
    }
    // End of stream (or time-out): parse what arrived as close-delimited.
    if (!parse(raw, head, reply)) {
        // A head has come but the body never completed: the head is parsed on its own as if for
        // HEAD, and every byte after it becomes the body.
        auto end = raw.find("\r\n\r\n");
        if (end != std::string::npos) {
            Reply partial;
            parse(raw.substr(0, end + 4), true, partial);
            partial.body = raw.substr(end + 4);
            partial.raw = raw;
            return partial;
        }
        // Without a complete head, status stays 0 and only `raw` is filled.
        reply.raw = raw;
    }
    return reply;
}

Reply Fetch(int port, const std::string& method, const std::string& target,
            const std::vector<std::pair<std::string, std::string>>& headers,
            const std::string& body) {
    bool has_host = false;
    // A Host header from the caller replaces the default one.
    for (const auto& [k, v] : headers) has_host = has_host || iequals(k, "Host");
    std::string request = method + " " + target + " HTTP/1.1\r\n";
    if (!has_host) request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // Connection: close makes the server end the stream, which is what completes a close-delimited
    // body in Exchange.
    request += "Connection: close\r\n";
    bool has_length = false;
    for (const auto& [k, v] : headers) {
        request += k + ": " + v + "\r\n";
        if (iequals(k, "Content-Length")) has_length = true;
    }
    // Only a non-empty body without a caller-given length gets one: body "abc" adds
    // "Content-Length: 3".
    if (!body.empty() && !has_length)
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    // HEAD is flagged so that Exchange does not wait for a body the headers announce.
    return Exchange(port, request, method == "HEAD");
}

std::string LeaveAfter(int port, const std::string& request, std::size_t bytes) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    if (!connectAndSend(socket, port, request, ec)) return {};
    std::string raw;
    char buf[65536];
    // The read may overshoot `bytes` by up to one buffer; the socket closes as it leaves scope.
    while (!ec && raw.size() < bytes) {
        std::size_t n = socket.read_some(asio::buffer(buf), ec);
        raw.append(buf, n);
    }
    return raw;
}

std::string QueryEscape(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        // Unreserved characters pass through; every other byte, UTF-8 bytes included, becomes
        // upper-case %XX: ' ' gives %20, '/' gives %2F.
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace testing_support
