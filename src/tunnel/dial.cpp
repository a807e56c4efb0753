#include "tunnel/dial.h"

#include <chrono>

#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "tunnel/address.h"
#include "tunnel/endpoints.h"
#include "tunnel/net_error.h"
#include "tunnel/tcp_stream.h"

namespace fg {

namespace {

using asio::experimental::as_tuple;

asio::awaitable<Result<StreamPtr>> dialOnce(const TunnelPlan& plan, asio::io_context& ctx,
                                            BackendStep finish, metrics::Meter meter) {
    const std::string& address = plan.backendAddress;
    auto hostPort = splitHostPort(address);
    if (!hostPort) co_return std::unexpected(Error{"dial tcp: " + hostPort.error().text, 0});
    auto endpoints = co_await resolveEndpoints(*hostPort, Purpose::Dial);
    if (!endpoints) co_return std::unexpected(Error{"dial tcp: " + endpoints.error().text, 0});

    TcpSocket socket(ctx);
    auto [ec, endpoint] =
        co_await asio::async_connect(socket, *endpoints, as_tuple(asio::use_awaitable));
    if (ec) co_return std::unexpected(netError("dial", address, "connect", ec));
    tuneConnection(socket);
    Result<StreamPtr> made = co_await finish(std::move(socket));
    // The handshake failed, or was cut off by the dial's time limit.
    if (!made && plan.connectTLS) meter.handshakeFailed(metrics::Side::Connect);
    co_return made;
}

asio::awaitable<void> expire(asio::steady_timer& timer) {
    co_await timer.async_wait(as_tuple(asio::use_awaitable));
}

Error timedOut(const TunnelPlan& plan) {
    return netError("dial", plan.backendAddress, "", "i/o timeout", ETIMEDOUT);
}

}  // namespace

asio::awaitable<Result<StreamPtr>> dialBackend(const TunnelPlan& plan, asio::io_context& ctx,
                                               metrics::Meter meter) {
    Result<BackendStep> finish = plan.ends.backend();
    if (!finish) co_return std::unexpected(std::move(finish.error()));
    if (plan.timeout < 0) co_return std::unexpected(timedOut(plan));
    if (plan.timeout == 0) co_return co_await dialOnce(plan, ctx, std::move(*finish), meter);

    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(ctx, std::chrono::seconds(plan.timeout));
    auto first = co_await (dialOnce(plan, ctx, std::move(*finish), meter) || expire(timer));
    if (first.index() == 1) co_return std::unexpected(timedOut(plan));
    co_return std::move(std::get<0>(first));
}

}  // namespace fg
