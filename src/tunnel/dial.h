// Dialling a tunnel's backend: the backend end is prepared first (a TLS client configuration,
// with its warnings; an error fails the dial before any connect), then address lookup, TCP
// connect (each address in turn), the relay's socket options, then the backend end's own step
// (a TLS handshake), all within the time limit:
//   timeout 0  -> no limit of our own (the system's connect time-out still applies)
//   timeout >0 -> that many seconds for the whole dial
//   timeout <0 -> a limit already past: fails at once with "dial tcp ADDR: i/o timeout"
// Errors read like "dial tcp 127.0.0.1:9: connect: connection refused". A TLS connecting side's
// failed handshake counts on METER as a connect-side handshake failure (the caller counts the
// failed dial).
#pragma once

#include <asio/awaitable.hpp>

#include "common/error.h"
#include "metrics/counters.h"
#include "tunnel/plan.h"
#include "tunnel/stream.h"

namespace fg {

// The connection is made on CTX, the calling worker's context.
asio::awaitable<Result<StreamPtr>> dialBackend(const TunnelPlan& plan, asio::io_context& ctx,
                                               metrics::Meter meter = {});

}  // namespace fg
