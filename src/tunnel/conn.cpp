#include "tunnel/conn.h"

#include <asio/co_spawn.hpp>

#include "tunnel/dial.h"
#include "tunnel/relay.h"
#include "tunnel/tcp_stream.h"

namespace fg {

asio::awaitable<void> handleConn(TcpSocket socket, std::shared_ptr<const TunnelPlan> plan,
                                 Worker& worker, metrics::Meter meter) {
    metrics::ConnectionSpan span(meter);
    tuneConnection(socket);
    Result<StreamPtr> made = plan->ends.client(std::move(socket));
    if (!made) co_return;  // the socket went with the failed attempt, closed
    StreamPtr client = std::move(*made);
    Result<StreamPtr> backend = co_await dialBackend(*plan, worker.context(), meter);
    if (!backend) {
        meter.dialFailed();
        plan->reporter.warn(backend.error(), "Failed to dial to backend server: %s.", plan->name);
        client->close();
        co_return;
    }
    // The relay goes on as a coroutine of its own, so this frame (the dial's) is not kept for
    // the life of the relay; the span goes with it, ending when the relay has closed both.
    asio::co_spawn(worker.context(),
                   pipeAndClose(std::move(client), std::move(*backend), worker, meter),
                   [span = std::move(span)](std::exception_ptr) {});
}

}  // namespace fg
