#pragma once

// A minimal HTTP client: one JSON POST to a local server.

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace http {

// What a server answered: its status and the start of its body.
struct Reply {
    int status = 0;
    std::string body;  // at most kMaxReplyBody bytes
};
inline constexpr std::size_t kMaxReplyBody = 4096;

// POSTs `body` with Content-Type "application/json" and the further
// `headers` (name, value) to `target` on host:port over HTTP/1.1 and returns
// the reply. Connect, send and the reply together must finish within
// `timeout`, else the call fails. A header with a line break fails before
// anything is sent.
base::Result<Reply> PostJSON(std::string host, int port, std::string target, std::string body,
                           std::chrono::milliseconds timeout,
                           const std::vector<std::pair<std::string, std::string>>& headers = {});

}  // namespace http
