#include "tunnel/listener.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "tunnel/address.h"
#include "tunnel/backoff.h"
#include "tunnel/conn.h"
#include "tunnel/endpoints.h"
#include "tunnel/net_error.h"
#include "tunnel/plan.h"

namespace fg {

namespace {

using asio::experimental::as_tuple;
using asio::ip::tcp;

Result<tcp::acceptor> listenOn(const asio::any_io_executor& ex, tcp::endpoint endpoint,
                               const std::string& address) {
    tcp::acceptor acceptor(ex);
    std::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    bool everyAddress = endpoint.address().is_unspecified() && endpoint.address().is_v6();
    if (ec && everyAddress) {  // no IPv6 on this host: every IPv4 address instead
        endpoint = tcp::endpoint(asio::ip::address_v4::any(), endpoint.port());
        everyAddress = false;
        ec.clear();
        acceptor.open(endpoint.protocol(), ec);
    }
    if (ec) return std::unexpected(netError("listen", address, "socket", ec));
    if (everyAddress) acceptor.set_option(asio::ip::v6_only(false), ec);
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (acceptor.bind(endpoint, ec); ec) {
        return std::unexpected(netError("listen", address, "bind", ec));
    }
    if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) {
        return std::unexpected(netError("listen", address, "listen", ec));
    }
    return acceptor;
}

asio::awaitable<Result<tcp::acceptor>> openListener(const std::string& address) {
    auto hostPort = splitHostPort(address);
    if (!hostPort) co_return std::unexpected(Error{"listen tcp: " + hostPort.error().text, 0});
    auto endpoints = co_await resolveEndpoints(*hostPort, Purpose::Listen);
    if (!endpoints) co_return std::unexpected(Error{"listen tcp: " + endpoints.error().text, 0});
    co_return listenOn(co_await asio::this_coro::executor, endpoints->front(), address);
}

asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor, std::shared_ptr<const TunnelPlan> plan,
                                 WorkerPool& workers, DescriptorBudget& budget) {
    asio::steady_timer pause(acceptor.get_executor());
    AcceptBackoff backoff;
    const metrics::Meter acceptorMeter = plan->meters.meter(workers.size());
    for (;;) {
        // Without descriptors for one more relay, the next client waits in the backlog.
        DescriptorBudget::Slot slot = co_await budget.take();
        Worker& worker = workers.next();
        TcpSocket socket(worker.context());
        auto [ec] = co_await acceptor.async_accept(socket, as_tuple(asio::use_awaitable));
        if (ec) {
            acceptorMeter.acceptFailed();
            plan->reporter.warn(netError("accept", plan->listenAddress, "", ec),
                                "Failed to build connect from client: %s.", plan->name);
            pause.expires_after(backoff.next());
            co_await pause.async_wait(as_tuple(asio::use_awaitable));
            continue;
        }
        backoff.reset();
        asio::co_spawn(worker.context(),
                       handleConn(std::move(socket), plan, worker, std::move(slot),
                                  plan->meters.meter(worker.index())),
                       asio::detached);
    }
}

void failedToListen(const Error& error, const std::string& name, const Reporter& reporter,
                    const TunnelHooks& hooks, const metrics::TunnelMeters& meters) {
    reporter.warn(error, "Failed to start tunnel: %s.", name);
    meters.setUp(false);
    hooks.settled(false);
}

}  // namespace

asio::awaitable<void> initTunnel(Tunnel tunnel, WorkerPool& workers, DescriptorBudget& budget,
                                 Reporter reporter, const TunnelHooks& hooks,
                                 metrics::TunnelMeters meters) {
    const TunnelPolicy policy = tunnelPolicy(tunnel);
    StartResult<TunnelEnds> ends = prepareEnds(tunnel, policy, reporter);
    if (!ends) {
        if (const Fatal* fatal = std::get_if<Fatal>(&ends.error())) {
            hooks.fatal(*fatal);
        } else {
            failedToListen(std::get<Error>(ends.error()), tunnel.name(), reporter, hooks, meters);
        }
        co_return;
    }
    std::shared_ptr<const TunnelPlan> plan =
        makePlan(tunnel, policy, reporter, std::move(*ends), meters);
    auto acceptor = co_await openListener(plan->listenAddress);
    if (!acceptor) {
        failedToListen(acceptor.error(), plan->name, reporter, hooks, meters);
        co_return;
    }
    meters.setUp(true);
    hooks.settled(true);
    co_await acceptLoop(*acceptor, std::move(plan), workers, budget);
}

}  // namespace fg
