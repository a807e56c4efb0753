// Test support: two connected TCP sockets on 127.0.0.1, bound to one io_context, each with the
// relay's socket options (no Nagle delays, so small writes leave as segments of their own).
#pragma once

#include <utility>

#include <asio/io_context.hpp>

#include "tunnel/stream.h"

namespace fg {

// First the accepted end, then the connecting end.
std::pair<TcpSocket, TcpSocket> connectedPair(asio::io_context& ctx);

}  // namespace fg
