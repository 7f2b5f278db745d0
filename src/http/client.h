#pragma once

// A minimal HTTP client: one JSON POST to a local server.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace http {

// POSTs `body` with Content-Type "application/json" and the further
// `headers` (name, value) to `target` on host:port over HTTP/1.1 and returns
// the reply's status code; the reply body is not read. Connect, send and the
// reply's header together must finish within `timeout`, else the call fails.
// A header with a line break fails before anything is sent.
base::Result<int> PostJSON(std::string host, int port, std::string target, std::string body,
                           std::chrono::milliseconds timeout,
                           const std::vector<std::pair<std::string, std::string>>& headers = {});

}  // namespace http
