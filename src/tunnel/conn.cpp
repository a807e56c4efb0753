#include "tunnel/conn.h"

#include <chrono>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "tunnel/client_origin.h"
#include "tunnel/client_watch.h"
#include "tunnel/dial.h"
#include "tunnel/relay.h"
#include "tunnel/tcp_stream.h"
#include "tunnel/time_limit.h"

namespace fg {

namespace {

// How far the listening side's steps got: HANDSHAKING once the TLS handshake has begun.
struct ClientProgress {
    bool handshaking = false;
};

// Everything the listening side does before the dial, in order: the PROXY header it requires
// (whose addresses, if it carries any, replace ORIGIN), then the client end's start (a TLS
// handshake). False when the client is to be closed.
asio::awaitable<bool> clientSteps(Stream& client, const TunnelPlan& plan, ProxyAddresses& origin,
                                  ClientProgress& progress) {
    if (plan.takesProxyHeader) {
        Result<ProxyAddresses> taken = co_await takeOrigin(client.socket(), origin);
        if (!taken) co_return false;
        origin = *taken;
    }
    progress.handshaking = plan.ends.clientSteps;
    co_return !co_await client.start();
}

// True when the client end is ready for its backend within the listening side's limit.
asio::awaitable<bool> readyBeforeDial(Stream& client, const TunnelPlan& plan,
                                      std::chrono::steady_clock::time_point accepted,
                                      ProxyAddresses& origin, ClientProgress& progress) {
    if (!plan.ends.clientSteps && !plan.takesProxyHeader) co_return true;
    auto done = co_await withinLimit(clientSteps(client, plan, origin, progress),
                                     accepted + kClientHandshakeLimit);
    co_return done && *done;
}

// Whether the client's addresses matter to the tunnel: it reads or sends PROXY headers.
bool usesOrigin(const TunnelPlan& plan) { return plan.takesProxyHeader || plan.proxyVersion != 0; }

}  // namespace

asio::awaitable<void> handleConn(TcpSocket socket, std::shared_ptr<const TunnelPlan> plan,
                                 Worker& worker, DescriptorBudget::Slot slot,
                                 metrics::Meter meter) {
    auto accepted = std::chrono::steady_clock::now();
    metrics::ConnectionSpan span(meter);
    Result<StreamPtr> made = plan->ends.client(std::move(socket));
    if (!made) co_return;  // the socket went with the failed attempt, closed
    StreamPtr client = std::move(*made);
    ProxyAddresses origin;  // the connection's own, unless a PROXY header says otherwise
    if (usesOrigin(*plan)) {
        Result<ProxyAddresses> own = ownAddresses(client->socket());
        if (!own) {  // already gone
            client->close();
            co_return;
        }
        origin = *own;
    }
    ClientProgress before;
    if (!co_await readyBeforeDial(*client, *plan, accepted, origin, before)) {
        if (before.handshaking) meter.handshakeFailed(metrics::Side::Listen);  // or out of time
        client->close();
        co_return;
    }

    const std::string proxyHeader = proxyHeaderText(plan->proxyVersion, origin);
    using namespace asio::experimental::awaitable_operators;
    DialProgress progress;
    auto dialled = co_await (dialBackend(*plan, worker.context(), proxyHeader, &progress) ||
                             clientLeft(*client));
    if (dialled.index() == 1) {  // the client left first; the dial was cancelled
        client->close();
        co_return;
    }
    Result<StreamPtr> backend = std::move(std::get<0>(dialled));
    if (!backend) {
        meter.dialFailed();
        if (progress.connected && plan->ends.backendSteps) {
            meter.handshakeFailed(metrics::Side::Connect);  // failed, or out of time
        }
        plan->reporter.warn(backend.error(), "Failed to dial to backend server: %s.", plan->name);
        client->abort();
        co_return;
    }
    // The relay goes on as a coroutine of its own, so this frame (the dial's) is not kept for
    // the life of the relay; the slot and the span go with it, ending once it has closed both.
    asio::co_spawn(worker.context(),
                   pipeAndClose(std::move(client), std::move(*backend), worker, meter),
                   [slot = std::move(slot), span = std::move(span)](std::exception_ptr) {});
}

}  // namespace fg
