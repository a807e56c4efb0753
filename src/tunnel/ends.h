// The two ends of a tunnel's relays, chosen once per tunnel before it listens:
//   client:  an accepted TCP connection -> the client end. A TLS listening side gives a server
//            connection whose handshake has not run; it runs in Stream::start(), before the
//            backend is dialled (clientSteps says there is such a step, to run under the
//            listening side's time limit). An error drops the client unreported.
//   backend: called before each dial's TCP connect; gives what turns the connected socket into
//            the backend end within the dial's time limit (a TLS connecting side makes its
//            client connection here from the tunnel's shared client context, saying the
//            per-client warnings, and does its handshake in the returned step). Either error
//            is a failed dial.
// Both are called on the client's worker thread and must not change shared state.
#pragma once

#include <functional>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "common/error.h"
#include "common/reporter.h"
#include "config/model.h"
#include "config/policy_words.h"
#include "tunnel/start_failure.h"
#include "tunnel/stream.h"

namespace fg {

// The last step of one dial: the connected socket to the backend end.
using BackendStep = std::move_only_function<asio::awaitable<Result<StreamPtr>>(TcpSocket)>;

struct TunnelEnds {
    std::function<Result<StreamPtr>(TcpSocket)> client;
    std::function<Result<BackendStep>()> backend;
    bool clientSteps = false;    // the client end has work before the dial (a TLS handshake)
    bool backendSteps = false;   // the backend end has work after the connect (a TLS handshake)
};

// Plain TCP on both sides.
TunnelEnds plainEnds();

// The ends of TUNNEL, in this order: the connecting side's custom settings are checked when it
// uses TLS (invalid ones are a fatal outcome, exit 2), then the listening side's TLS server
// configuration is built when it lists certificates (warnings for what does not load; invalid
// custom settings are a fatal outcome, exit 2), then the connecting side's TLS client context
// (silently: its warnings are said for each client, see tls_client.h). The error of a TLS
// listening side that has no usable certificate is for the caller to report as a failure to
// listen. POLICY holds the tunnel's parsed words; warnings, then and per client, go through
// REPORTER.
StartResult<TunnelEnds> prepareEnds(const Tunnel& tunnel, const TunnelPolicy& policy,
                                    const Reporter& reporter);

}  // namespace fg
