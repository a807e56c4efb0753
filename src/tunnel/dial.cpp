/*
 * Dials a tunnel's backend. dialBackend prepares the backend step from the tunnel's ends, then
 * runs dialOnce either on its own or inside one deadline. dialOnce resolves the address and tries
 * each endpoint through connectAny. The connected socket gets the relay's options and the PROXY
 * header before the backend step turns it into a stream, and the DialProgress reference passed
 * along records whether the TCP connection stood.
 */
#include "tunnel/dial.h"

#include <chrono>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "tunnel/address.h"
#include "tunnel/endpoints.h"
#include "tunnel/net_error.h"
#include "tunnel/tcp_stream.h"
#include "tunnel/time_limit.h"

namespace fg {

namespace {

using asio::experimental::as_tuple;

Error timedOut(const TunnelPlan& plan) {
    return netError("dial", plan.backendAddress, "", "i/o timeout", ETIMEDOUT);
}

// A TCP connection to the first of ENDPOINTS that takes one. The error is the last address's,
// from the step that failed: no socket to be had ("socket: too many open files") or the connect.
asio::awaitable<Result<TcpSocket>> connectAny(const std::vector<asio::ip::tcp::endpoint>& endpoints,
                                              const std::string& address, asio::io_context& ctx) {
    // This error is returned only when ENDPOINTS is empty; otherwise each failing address
    // overwrites it, so the last address's error wins.
    Error last{"dial tcp " + address + ": no address to dial", 0};
    for (const auto& endpoint : endpoints) {
        TcpSocket socket(ctx);
        std::error_code ec;
        if (socket.open(endpoint.protocol(), ec); ec) {
            last = netError("dial", address, "socket", ec);
            continue;
        }
        // Non-blocking from the start, as the relay wants it: the connect needs no switch.
        ensureNonBlocking(socket);
        std::tie(ec) = co_await socket.async_connect(endpoint, as_tuple(asio::use_awaitable));
        if (!ec) co_return socket;
        last = netError("dial", address, "connect", ec);
    }
    co_return std::unexpected(std::move(last));
}

asio::awaitable<Result<StreamPtr>> dialOnce(const TunnelPlan& plan, asio::io_context& ctx,
                                            const std::string& proxyHeader, BackendStep finish,
                                            DialProgress& progress) {
    const std::string& address = plan.backendAddress;
    auto hostPort = splitHostPort(address);
    if (!hostPort) co_return std::unexpected(Error{"dial tcp: " + hostPort.error().text, 0});
    auto endpoints = co_await resolveEndpoints(*hostPort, Purpose::Dial);
    if (!endpoints) co_return std::unexpected(Error{"dial tcp: " + endpoints.error().text, 0});

    Result<TcpSocket> socket = co_await connectAny(*endpoints, address, ctx);
    if (!socket) co_return std::unexpected(std::move(socket.error()));
    tuneConnection(*socket);
    if (!proxyHeader.empty()) {
        auto [ec, n] = co_await asio::async_write(*socket, asio::buffer(proxyHeader),
                                                  as_tuple(asio::use_awaitable));
        if (ec) co_return std::unexpected(netError("dial", address, "write", ec));
    }
    // Set only after the PROXY header has gone out, so a failed header write still counts as a
    // failure before the connection stood.
    progress.connected = true;
    // With a user limit, the outer deadline already covers the backend step, and a backend without
    // steps has nothing to bound. So only timeout 0 with backend steps gets the separate handshake
    // limit.
    if (plan.timeout != 0 || !plan.ends.backendSteps) co_return co_await finish(std::move(*socket));
    // No dial limit of the user's: the backend's handshake still has one of its own.
    auto done = co_await withinLimit(finish(std::move(*socket)),
                                     std::chrono::steady_clock::now() + kBackendHandshakeLimit);
    // When the handshake limit passes, the error is the same i/o timeout as for the user's dial
    // limit.
    if (!done) co_return std::unexpected(timedOut(plan));
    co_return std::move(*done);
}

}  // namespace

asio::awaitable<Result<StreamPtr>> dialBackend(const TunnelPlan& plan, asio::io_context& ctx,
                                               const std::string& proxyHeader,
                                               DialProgress* progress) {
    // Gives dialOnce somewhere to record progress when the caller passes no PROGRESS.
    DialProgress unused;
    DialProgress& reached = progress ? *progress : unused;
    Result<BackendStep> finish = plan.ends.backend();
    if (!finish) co_return std::unexpected(std::move(finish.error()));
    // Checked after the backend step is prepared, so an error in preparing it is reported even
    // when the limit has already passed.
    if (plan.timeout < 0) co_return std::unexpected(timedOut(plan));
    if (plan.timeout == 0) {
        co_return co_await dialOnce(plan, ctx, proxyHeader, std::move(*finish), reached);
    }

    // One deadline covers all of dialOnce: with timeout 5, the lookup, connect, PROXY header and
    // any handshake must all finish within 5 seconds of now.
    auto done = co_await withinLimit(dialOnce(plan, ctx, proxyHeader, std::move(*finish), reached),
                                     std::chrono::steady_clock::now() +
                                         std::chrono::seconds(plan.timeout));
    if (!done) co_return std::unexpected(timedOut(plan));
    co_return std::move(*done);
}

}  // namespace fg
