#pragma once

// Platform parts of sending a reply: file bytes straight to a socket where the
// system can, and process-wide socket settings.

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "http/file.h"

namespace http::detail {

// True when SendFileSome moves file bytes without copying them through user
// memory; otherwise the caller copies.
bool CanSendFile();

// Moves up to `length` bytes of `file` from `offset` to the connected
// non-blocking socket `socket`. Returns the bytes moved (0 when the file ended
// early), or nothing when the socket's buffer is full and the caller must wait
// until it can write.
base::Result<std::optional<std::uint64_t>> SendFileSome(std::intptr_t socket, const File& file,
                                                        std::uint64_t offset,
                                                        std::uint64_t length);

// True when the peer of the connected socket `socket` has closed it or the
// connection broke; unread bytes stay unread. Never blocks.
bool PeerClosed(std::intptr_t socket);

// Writing to a socket whose peer has gone must give an error, not a signal
// that ends the process.
void IgnoreBrokenPipe();

// Socket options of a listening socket before it is bound: a restarted server
// may take its port back at once, but never a port another program holds.
void PrepareListenSocket(std::intptr_t socket);

}  // namespace http::detail
