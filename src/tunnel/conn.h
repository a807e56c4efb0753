// handleConn: one accepted client, on its worker thread, in this order:
//   1. the listening side's steps before the dial: the PROXY header it requires (client_origin.h),
//      then a TLS server handshake, with its certificate checks and pinning, all within
//      kClientHandshakeLimit of the accept (time_limit.h); an invalid header, a failure or the
//      end of that time closes the client with no message, and the backend is never dialled;
//   2. the dial to the backend, sending the tunnel's PROXY header first when it sends one (the
//      addresses of the header received, else the connection's own), while the client is
//      watched (client_watch.h): a client that leaves ends the attempt at once, with no message;
//   3. a failed dial warns "Failed to dial to backend server: %s." with the tunnel's name and the
//      dial's error, and closes the client at once without any clean ending (a TLS client gets
//      no close-notify, so it cannot take the end for an empty answer);
//   4. the relay, in a coroutine of its own on the same worker.
// A client end that cannot be made (no TLS connection object to be had) drops the client
// unreported. SLOT (descriptor_budget.h) is held until the relay or the attempt has closed both
// connections. METER (the serving worker's for this tunnel; off when metrics are off) counts the
// client from the start of this call until both connections are closed, a TLS handshake in
// step 1 that failed or ran out of time (listen side; a bad PROXY header is no handshake), a
// failed dial in step 3 (and a connect-side handshake failure when the dial failed after its
// TCP connect and PROXY header, in a TLS connecting side's handshake), and the relay's bytes.
// A client that leaves during the dial counts neither.
#pragma once

#include <memory>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "metrics/counters.h"
#include "tunnel/descriptor_budget.h"
#include "tunnel/plan.h"
#include "tunnel/worker.h"

namespace fg {

asio::awaitable<void> handleConn(TcpSocket socket, std::shared_ptr<const TunnelPlan> plan,
                                 Worker& worker, DescriptorBudget::Slot slot,
                                 metrics::Meter meter = {});

}  // namespace fg
