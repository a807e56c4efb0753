// handleConn: one accepted client, on its worker thread: the relay's socket options, the client
// end, the PROXY header a listening side requires (read within kClientHandshakeLimit of the
// accept; no valid header in time closes the client with no message and no dial), the dial to
// the backend (sending the PROXY header first when the tunnel sends one, with the addresses the
// client's header carried or else the connection's own), then the relay. A failed dial warns "Failed to dial to backend
// server: %s." with the tunnel's name and the dial's error, and closes the client at once with
// nothing sent (a TLS client's handshake never runs). A client end that cannot be made (no TLS
// connection object to be had) drops the client unreported. The relay continues in a coroutine
// of its own on the same worker.
#pragma once

#include <memory>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "tunnel/plan.h"
#include "tunnel/worker.h"

namespace fg {

asio::awaitable<void> handleConn(TcpSocket socket,
                                 std::shared_ptr<const TunnelPlan> plan, Worker& worker);

}  // namespace fg
