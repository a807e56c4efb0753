// The data path of one client, from accept to close:
//   1. accept   every worker runs an accept loop of its own on its duplicate of the tunnel's
//               listening socket; the loop takes a slot of the descriptor budget, then accepts
//               on the worker's context, so the worker that is free takes the client
//               (listener.cpp, worker.h);
//   2. serve    handleConn runs on that worker from here on: one thread, no locks (conn.cpp);
//   3. client   the plan's client end wraps the socket (plain, or a TLS server connection) (ends.h);
//   4. start    the client end's steps before the dial: the TLS server handshake, if any, within
//               kClientHandshakeLimit of the accept (conn.cpp, time_limit.h);
//   5. dial     the backend is dialled under the tunnel's time limit (dial.cpp), a TLS connecting
//               side doing its client handshake within the dial, while the client is watched
//               for leaving (client_watch.h);
//   6. relay    two copy directions at once, a failure in either closing both (copy.h, relay.h);
//   7. close    backend first, then client; the budget's slot is given back.
//
// initTunnel: one configured tunnel, from its address to the accept loops that run for the rest
// of the process. It runs on the main context, opens the listening socket there, then starts one
// accept loop per worker, each on its own duplicate of that socket and its worker's context, and
// returns; each accepted client is served by handleConn on the worker that accepted it.
//   - Before listening, the tunnel's ends (ends.h): the TLS connecting side's settings check,
//     then the TLS server configuration of a listening side that lists certificates; a TLS
//     listening side with no usable certificate fails to listen like any other.
//   - Listening: joinAddress of the listening side; an empty host listens on every local
//     address, IPv4 and IPv6 alike; host names are looked up; a port outside 0..65535 or an
//     address the network layer rejects fails to listen. The listening socket carries the
//     relay's connection options (tcp_stream.h), which every accepted connection inherits.
//   - Failure to listen: warning "Failed to start tunnel: %s." with the error, then the service's
//     settled(false) hook (which decides whether any tunnel is left); the task ends and the other
//     tunnels go on. A tunnel that listens calls settled(true). A fatal outcome of the tunnel's
//     settings goes to the fatal hook instead.
//   - Before each accept, a slot of the process's descriptor budget (descriptor_budget.h): out
//     of descriptors, clients stay queued in the listen backlog until a relay ends.
//   - A failed accept: warning "Failed to build connect from client: %s.", then a pause of that
//     worker's loop alone that grows from 5 ms to 1 s with its repeated failures (reset by its
//     next success), then its next accept; the other workers go on accepting.
//   - Metrics (METERS, off when not configured): the tunnel's up state when it settles; failed
//     accepts and each client on the meter of the worker whose loop accepted (writer
//     worker.index()).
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
