#include "http/client.h"

// clang-format off
#include <utility>
#include <boost/asio.hpp>
// clang-format on

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

namespace http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

base::Result<Reply> PostJSON(std::string host, int port, std::string target, std::string body,
                           std::chrono::milliseconds timeout,
                           const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string hostPort = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                           std::to_string(port);
    std::string where = "post http://" + hostPort + target;
    std::string extra;
    for (const auto& [name, value] : headers) {
        // A line break would end the header early and start another.
        if ((name + value).find_first_of("\r\n") != std::string::npos) {
            return base::Fail(where + ": header " + name + " has a line break");
        }
        extra += name + ": " + value + "\r\n";
    }
    try {
        asio::io_context io(1);
        tcp::resolver resolver(io);
        tcp::socket sock(io);
        // The header, and the body as far as the limit.
        asio::streambuf reply(64 * 1024 + kMaxReplyBody);
        std::string request =
            "POST " + target + " HTTP/1.1\r\nHost: " + hostPort +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n" + extra + "Connection: close\r\n\r\n" + body;
        boost::system::error_code failure;
        bool done = false;

        auto onBody = [&](const boost::system::error_code& ec, std::size_t) {
            // The server closes after its reply, or the limit is reached.
            if (ec && ec != asio::error::eof && ec != asio::error::not_found) failure = ec;
            done = true;
        };
        auto onHeader = [&](const boost::system::error_code& ec, std::size_t headerEnd) {
            if (ec) {
                failure = ec;
                done = true;
                return;
            }
            // The body as far as its declared length (else the close) or the limit.
            std::string head(asio::buffers_begin(reply.data()),
                             asio::buffers_begin(reply.data()) + headerEnd);
            std::size_t want = kMaxReplyBody;
            if (auto at = lower(head).find("\r\ncontent-length:"); at != std::string::npos) {
                want = std::min<std::size_t>(want, std::strtoull(head.c_str() + at + 17, nullptr, 10));
            }
            const std::size_t have = reply.size() - headerEnd;
            if (have >= want) {
                done = true;
                return;
            }
            asio::async_read(sock, reply, asio::transfer_at_least(want - have), onBody);
        };
        auto onWritten = [&](const boost::system::error_code& ec, std::size_t) {
            if (ec) {
                failure = ec;
                done = true;
                return;
            }
            asio::async_read_until(sock, reply, "\r\n\r\n", onHeader);
        };
        auto onConnected = [&](const boost::system::error_code& ec, const tcp::endpoint&) {
            if (ec) {
                failure = ec;
                done = true;
                return;
            }
            asio::async_write(sock, asio::buffer(request), onWritten);
        };
        resolver.async_resolve(
            host, std::to_string(port), tcp::resolver::numeric_service,
            [&](const boost::system::error_code& ec, const tcp::resolver::results_type& results) {
                if (ec) {
                    failure = ec;
                    done = true;
                    return;
                }
                asio::async_connect(sock, results, onConnected);
            });
        io.run_for(timeout);
        if (!done) return base::Fail(where + ": timed out");
        if (failure) return base::Fail(where + ": " + failure.message());

        std::string text(asio::buffers_begin(reply.data()), asio::buffers_end(reply.data()));
        // "HTTP/1.1 200 OK"
        if (!text.starts_with("HTTP/1.") || text.size() < 12 || text[8] != ' ') {
            return base::Fail(where + ": malformed reply");
        }
        Reply out;
        for (int i = 9; i < 12; ++i) {
            if (text[i] < '0' || text[i] > '9') return base::Fail(where + ": malformed reply");
            out.status = out.status * 10 + (text[i] - '0');
        }
        const std::size_t end = text.find("\r\n\r\n");
        out.body = text.substr(end + 4, kMaxReplyBody);
        return out;
    } catch (const std::exception& e) {
        return base::Fail(where + ": " + e.what());
    }
}

}  // namespace http
