// Watching a client while it waits for its backend (the dial, the backend's TLS handshake).
// clientLeft completes when the client has gone: its connection reset, or its end of stream
// before it sent anything. Input that arrives meanwhile is left in place for the relay (a
// client may speak first, and may even half-close after its request); from then on only a reset
// counts, which the socket's error event reports (urgent data wakes that wait too: after such a
// wake-up a reset is looked for every kLeftCheckInterval instead). Meant to be raced against the
// dial and cancelled when the dial ends first.
#pragma once

#include <chrono>

#include <asio/awaitable.hpp>

#include "tunnel/stream.h"

namespace fg {

inline constexpr std::chrono::milliseconds kLeftCheckInterval{200};

asio::awaitable<void> clientLeft(Stream& client);

}  // namespace fg
