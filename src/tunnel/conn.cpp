#include "tunnel/conn.h"

#include <chrono>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "tunnel/client_origin.h"
#include "tunnel/dial.h"
#include "tunnel/relay.h"
#include "tunnel/tcp_stream.h"
#include "tunnel/time_limit.h"

namespace fg {

namespace {

// The PROXY header for the backend (empty when the tunnel sends none), with the addresses read
// from the header the listening side requires, within its limit, or else the connection's own.
// Nothing when the client is to be closed: no valid header in time, or a connection already gone.
asio::awaitable<std::optional<std::string>> originHeader(
    Stream& client, const TunnelPlan& plan, std::chrono::steady_clock::time_point accepted) {
    if (!plan.takesProxyHeader && plan.proxyVersion == 0) co_return std::string();
    Result<ProxyAddresses> own = ownAddresses(client.socket());
    if (!own) co_return std::nullopt;
    ProxyAddresses origin = *own;
    if (plan.takesProxyHeader) {
        auto taken = co_await withinLimit(takeOrigin(client.socket(), *own),
                                          accepted + kClientHandshakeLimit);
        if (!taken || !*taken) co_return std::nullopt;
        origin = **taken;
    }
    co_return proxyHeaderText(plan.proxyVersion, origin);
}

}  // namespace

asio::awaitable<void> handleConn(TcpSocket socket,
                                 std::shared_ptr<const TunnelPlan> plan, Worker& worker) {
    const auto accepted = std::chrono::steady_clock::now();
    tuneConnection(socket);
    Result<StreamPtr> made = plan->ends.client(std::move(socket));
    if (!made) co_return;  // the socket went with the failed attempt, closed
    StreamPtr client = std::move(*made);
    std::optional<std::string> proxyHeader = co_await originHeader(*client, *plan, accepted);
    if (!proxyHeader) {
        client->close();
        co_return;
    }
    Result<StreamPtr> backend = co_await dialBackend(*plan, worker.context(), *proxyHeader);
    if (!backend) {
        plan->reporter.warn(backend.error(), "Failed to dial to backend server: %s.", plan->name);
        client->close();
        co_return;
    }
    // The relay goes on as a coroutine of its own, so this frame (the dial's) is not kept for
    // the life of the relay.
    asio::co_spawn(worker.context(),
                   pipeAndClose(std::move(client), std::move(*backend), worker), asio::detached);
}

}  // namespace fg
