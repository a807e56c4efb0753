// Dialling a tunnel's backend: the backend end is prepared first (a TLS client configuration,
// with its warnings; an error fails the dial before any connect), then address lookup, TCP
// connect (each address in turn), the relay's socket options, the PROXY header when one is given
// (before anything else goes to the backend), then the backend end's own step (a TLS handshake),
// all within the time limit:
//   timeout 0  -> no limit of our own on the connect (the system's connect time-out still
//                 applies); a TLS handshake after it gives up after kBackendHandshakeLimit
//   timeout >0 -> that many seconds for the whole dial
//   timeout <0 -> a limit already past: fails at once with "dial tcp ADDR: i/o timeout"
// Errors read like "dial tcp 127.0.0.1:9: connect: connection refused", or "dial tcp
// 127.0.0.1:9: socket: too many open files" when no socket can be had; a time limit that
// passes gives "dial tcp ADDR: i/o timeout". Cancelling the dial closes what it opened.
// PROGRESS, when given, tells how far the dial got (for the metrics: a failure after the connect
// is the backend end's own step, a TLS handshake).
#pragma once

#include <asio/awaitable.hpp>

#include "common/error.h"
#include "tunnel/plan.h"
#include "tunnel/stream.h"

namespace fg {

struct DialProgress {
    bool connected = false;  // the TCP connection stood; the backend end's step began
};

// The connection is made on CTX, the calling worker's context. PROXY_HEADER (may be empty) is
// written first on the connection.
asio::awaitable<Result<StreamPtr>> dialBackend(const TunnelPlan& plan, asio::io_context& ctx,
                                               const std::string& proxyHeader,
                                               DialProgress* progress = nullptr);

}  // namespace fg
