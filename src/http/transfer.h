#pragma once

// Platform parts of sending a reply: file bytes straight to a socket where the
// system can, and process-wide socket settings.

#include <cstdint>
#include <functional>

#include "base/error.h"
#include "http/file.h"

namespace http::detail {

// Sends `length` bytes of `file` from `offset` to the connected blocking
// socket `socket` without copying them through user memory. Calls
// `onProgress` after each piece that moved. Returns false, having sent
// nothing, when the platform has no such call; the caller then copies.
base::Result<bool> SendFileToSocket(std::intptr_t socket, const File& file, std::uint64_t offset,
                                    std::uint64_t length, const std::function<void()>& onProgress);

// Writing to a socket whose peer has gone must give an error, not a signal
// that ends the process.
void IgnoreBrokenPipe();

// Socket options of a listening socket before it is bound: a restarted server
// may take its port back at once, but never a port another program holds.
void PrepareListenSocket(std::intptr_t socket);

}  // namespace http::detail
