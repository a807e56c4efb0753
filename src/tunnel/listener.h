// The data path of one client, from accept to close:
//   1. accept   initTunnel's loop takes a slot of the descriptor budget, then accepts on the
//               main context (listener.cpp), the socket already bound to the next worker's
//               context (worker.h);
//   2. hand-off handleConn runs on that worker from here on: one thread, no locks (conn.cpp);
//   3. client   the plan's client end wraps the socket (plain, or a TLS server connection) (ends.h);
//   4. start    the client end's steps before the dial: the TLS server handshake, if any, within
//               kClientHandshakeLimit of the accept (conn.cpp, time_limit.h);
//   5. dial     the backend is dialled under the tunnel's time limit (dial.cpp), a TLS connecting
//               side doing its client handshake within the dial, while the client is watched
//               for leaving (client_watch.h);
//   6. relay    two copy directions at once, a failure in either closing both (copy.h, relay.h);
//   7. close    backend first, then client; the budget's slot is given back.
//
// initTunnel: one configured tunnel, from its address to the accept loop that runs for the rest
// of the process. Runs on the main context, where every tunnel's acceptor lives; each accepted
// client goes to the next worker (round-robin) and is served there by handleConn.
//   - Before listening, the tunnel's ends (ends.h): the TLS connecting side's settings check,
//     then the TLS server configuration of a listening side that lists certificates; a TLS
//     listening side with no usable certificate fails to listen like any other.
//   - Listening: joinAddress of the listening side; an empty host listens on every local
//     address, IPv4 and IPv6 alike; host names are looked up; a port outside 0..65535 or an
//     address the network layer rejects fails to listen.
//   - Failure to listen: warning "Failed to start tunnel: %s." with the error, then the service's
//     settled(false) hook (which decides whether any tunnel is left); the task ends and the other
//     tunnels go on. A tunnel that listens calls settled(true). A fatal outcome of the tunnel's
//     settings goes to the fatal hook instead.
//   - Before each accept, a slot of the process's descriptor budget (descriptor_budget.h): out
//     of descriptors, clients stay queued in the listen backlog until a relay ends.
//   - A failed accept: warning "Failed to build connect from client: %s.", then a pause that
//     grows from 5 ms to 1 s with repeated failures (reset by a success), then the next accept.
//   - Metrics (METERS, off when not configured): the tunnel's up state when it settles; failed
//     accepts on the meter of writer workers.size(), the thread that runs the acceptors; each
//     client is counted on the meter of the worker that serves it (writer worker.index()).
#pragma once

#include <functional>

#include <asio/awaitable.hpp>

#include "common/reporter.h"
#include "config/model.h"
#include "metrics/registry.h"
#include "tunnel/descriptor_budget.h"
#include "tunnel/worker.h"

namespace fg {

// What the service is told of each tunnel's start; both run on the context of initTunnel.
struct TunnelHooks {
    std::function<void(bool listening)> settled;  // once: it listens, or it failed to (warned)
    std::function<void(const Fatal&)> fatal;      // settings that must end the process
};

asio::awaitable<void> initTunnel(Tunnel tunnel, WorkerPool& workers, DescriptorBudget& budget,
                                 Reporter reporter, const TunnelHooks& hooks,
                                 metrics::TunnelMeters meters = {});

}  // namespace fg
