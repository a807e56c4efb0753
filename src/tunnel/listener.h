// initTunnel: one configured tunnel, from its address to the accept loop that runs for the rest
// of the process. Runs on the main context, where every tunnel's acceptor lives; each accepted
// client goes to the next worker (round-robin) and is served there by handleConn.
//   - Before listening, the tunnel's ends (ends.h): the TLS connecting side's settings check,
//     then the TLS server configuration of a listening side that lists certificates; a TLS
//     listening side with no usable certificate fails to listen like any other.
//   - Listening: joinAddress of the listening side; an empty host listens on every local
//     address, IPv4 and IPv6 alike; host names are looked up; a port outside 0..65535 or an
//     address the network layer rejects fails to listen.
//   - Failure to listen: warning "Failed to start tunnel: %s." with the error, then one atomic
//     decrement of activeTunnels; the task that leaves 0 ends the process with "No tunnels were
//     activated." (exit 4). Otherwise the task ends and other tunnels go on.
//   - settled(listening) is called once the tunnel listens, or after its failure to listen when
//     other tunnels go on; the service uses it to report readiness.
//   - A failed accept: warning "Failed to build connect from client: %s.", then a pause that
//     grows from 5 ms to 1 s with repeated failures (reset by a success), then the next accept.
#pragma once

#include <atomic>
#include <functional>

#include <asio/awaitable.hpp>

#include "config/model.h"
#include "tunnel/worker.h"

namespace fg {

// Tunnels that have not failed to listen; set by the service loop before any tunnel starts.
extern std::atomic<int> activeTunnels;

// Told once per tunnel whether it listens; runs on the context of initTunnel.
using TunnelSettled = std::function<void(bool listening)>;

asio::awaitable<void> initTunnel(Tunnel tunnel, WorkerPool& workers, TunnelSettled settled);

}  // namespace fg
