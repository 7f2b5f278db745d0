#include "http/client.h"

// clang-format off
#include <utility>
#include <boost/asio.hpp>
// clang-format on

#include <optional>

namespace http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

base::Result<int> PostJSON(std::string host, int port, std::string target, std::string body,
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
        asio::streambuf reply;
        std::string request =
            "POST " + target + " HTTP/1.1\r\nHost: " + hostPort +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n" + extra + "Connection: close\r\n\r\n" + body;
        boost::system::error_code failure;
        bool done = false;

        auto onHeader = [&](const boost::system::error_code& ec, std::size_t) {
            failure = ec;
            done = true;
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

        std::string head(asio::buffers_begin(reply.data()), asio::buffers_end(reply.data()));
        // "HTTP/1.1 200 OK"
        if (!head.starts_with("HTTP/1.") || head.size() < 12 || head[8] != ' ') {
            return base::Fail(where + ": malformed reply");
        }
        int status = 0;
        for (int i = 9; i < 12; ++i) {
            if (head[i] < '0' || head[i] > '9') return base::Fail(where + ": malformed reply");
            status = status * 10 + (head[i] - '0');
        }
        return status;
    } catch (const std::exception& e) {
        return base::Fail(where + ": " + e.what());
    }
}

}  // namespace http
