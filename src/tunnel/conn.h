// handleConn: one accepted client, on its worker thread: the relay's socket options, the client
// end, the dial to the backend, then the relay. A failed dial warns "Failed to dial to backend
// server: %s." with the tunnel's name and the dial's error, and closes the client at once with
// nothing sent (a TLS client's handshake never runs). A client end that cannot be made (no TLS
// connection object to be had) drops the client unreported. The relay continues in a coroutine
// of its own on the same worker. METER (the worker's for this tunnel, off when metrics are off)
// counts the client from here until both connections are closed, a failed dial, and the relay's
// handshakes and bytes.
#pragma once

#include <memory>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "metrics/counters.h"
#include "tunnel/plan.h"
#include "tunnel/worker.h"

namespace fg {

asio::awaitable<void> handleConn(TcpSocket socket, std::shared_ptr<const TunnelPlan> plan,
                                 Worker& worker, metrics::Meter meter);

}  // namespace fg
