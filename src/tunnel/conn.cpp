#include "tunnel/conn.h"

#include <chrono>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "tunnel/client_watch.h"
#include "tunnel/dial.h"
#include "tunnel/relay.h"
#include "tunnel/tcp_stream.h"
#include "tunnel/time_limit.h"

namespace fg {

namespace {

// Everything the listening side does before the dial. Steps that come before the handshake
// (reading a header the client sends first) belong here too, under the same limit.
asio::awaitable<std::error_code> clientSteps(Stream& client) { co_return co_await client.start(); }

// True when the client end is ready for its backend within the listening side's limit.
asio::awaitable<bool> readyBeforeDial(Stream& client, const TunnelPlan& plan,
                                      std::chrono::steady_clock::time_point accepted) {
    if (!plan.ends.clientSteps) co_return true;
    auto done = co_await withinLimit(clientSteps(client), accepted + kClientHandshakeLimit);
    co_return done && !*done;
}

}  // namespace

asio::awaitable<void> handleConn(TcpSocket socket, std::shared_ptr<const TunnelPlan> plan,
                                 Worker& worker, DescriptorBudget::Slot slot,
                                 metrics::Meter meter) {
    auto accepted = std::chrono::steady_clock::now();
    metrics::ConnectionSpan span(meter);
    tuneConnection(socket);
    Result<StreamPtr> made = plan->ends.client(std::move(socket));
    if (!made) co_return;  // the socket went with the failed attempt, closed
    StreamPtr client = std::move(*made);
    if (!co_await readyBeforeDial(*client, *plan, accepted)) {
        meter.handshakeFailed(metrics::Side::Listen);  // failed, or out of time
        client->close();
        co_return;
    }

    using namespace asio::experimental::awaitable_operators;
    DialProgress progress;
    auto dialled =
        co_await (dialBackend(*plan, worker.context(), &progress) || clientLeft(*client));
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
