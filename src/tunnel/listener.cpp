/*
 * Opens one tunnel's listening socket on the calling context and hands it out to the workers.
 * initTunnel builds the plan, openListener resolves the address, and listenOn binds the first
 * endpoint. acceptorsFor then duplicates that descriptor once per worker and wraps each copy in an
 * acceptor on that worker's context. Each acceptLoop takes a descriptor budget slot before every
 * accept and spawns handleConn on its own worker for each client. The acceptor vector is indexed
 * in step with the workers.
 */
#include "tunnel/listener.h"

#include <fcntl.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include <asio/basic_socket_acceptor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "common/unique_fd.h"
#include "tunnel/address.h"
#include "tunnel/backoff.h"
#include "tunnel/conn.h"
#include "tunnel/endpoints.h"
#include "tunnel/net_error.h"
#include "tunnel/plan.h"
#include "tunnel/tcp_stream.h"

namespace fg {

namespace {

using asio::experimental::as_tuple;
using asio::ip::tcp;

// An acceptor on one worker's context, as the sockets it accepts are.
using WorkerAcceptor = asio::basic_socket_acceptor<tcp, asio::io_context::executor_type>;

// Options are applied before bind so the listening socket carries them. Only the open, bind and
// listen results decide success; the option settings are not checked.
Result<tcp::acceptor> listenOn(const asio::any_io_executor& ex, tcp::endpoint endpoint,
                               const std::string& address) {
    tcp::acceptor acceptor(ex);
    std::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    // An unspecified IPv6 address stands for every address, so the socket is made dual-stack by
    // turning v6_only off.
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
    setRelayOptions(acceptor.native_handle());  // inherited by every accepted connection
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
    // Only the first resolved endpoint is listened on.
    co_return listenOn(co_await asio::this_coro::executor, endpoints->front(), address);
}

// One acceptor per worker, each on a duplicate of LISTENING: every worker's reactor watches the
// one backlog, and a client goes to whichever worker reaches it first.
Result<std::vector<WorkerAcceptor>> acceptorsFor(tcp::acceptor& listening, WorkerPool& workers,
                                                 const std::string& address) {
    std::error_code ec;
    // If the local endpoint cannot be read, EC is set, the loop never runs, and the error is
    // reported at stage "socket".
    const tcp protocol = listening.local_endpoint(ec).protocol();
    std::string_view stage = "socket";
    std::vector<WorkerAcceptor> acceptors;
    acceptors.reserve(workers.size());
    for (size_t i = 0; !ec && i < workers.size(); ++i) {
        // F_DUPFD_CLOEXEC gives a new close-on-exec descriptor for the same open socket, so each
        // worker's acceptor can be closed on its own.
        UniqueFd fd(::fcntl(listening.native_handle(), F_DUPFD_CLOEXEC, 0));
        if (!fd) {
            ec = std::error_code(errno, std::system_category());
            stage = "dup";
            break;
        }
        WorkerAcceptor acceptor(workers[i].context());
        // On failure FD still owns the duplicate and closes it. Acceptors already built close
        // theirs when the vector is discarded.
        acceptor.assign(protocol, fd.get(), ec);
        if (ec) break;
        fd.release();  // the acceptor's now
        acceptors.push_back(std::move(acceptor));
    }
    if (ec) return std::unexpected(netError("listen", address, stage, ec));
    return acceptors;
}

// WORKER's accept loop: its failures pause it alone, and what it accepts it serves itself.
asio::awaitable<void> acceptLoop(WorkerAcceptor acceptor, std::shared_ptr<const TunnelPlan> plan,
                                 Worker& worker, DescriptorBudget& budget) {
    asio::steady_timer pause(worker.context());
    AcceptBackoff backoff;
    const metrics::Meter meter = plan->meters.meter(worker.index());
    for (;;) {
        // Without descriptors for one more relay, the next client waits in the backlog.
        DescriptorBudget::Slot slot = co_await budget.take();
        TcpSocket socket(worker.context());
        // as_tuple yields the error as a value instead of throwing, so a failed accept keeps the
        // loop running; the pause's own error is dropped the same way.
        auto [ec] = co_await acceptor.async_accept(socket, as_tuple(asio::use_awaitable));
        if (ec) {
            meter.acceptFailed();
            plan->reporter.warn(netError("accept", plan->listenAddress, "", ec),
                                "Failed to build connect from client: %s.", plan->name);
            pause.expires_after(backoff.next());
            co_await pause.async_wait(as_tuple(asio::use_awaitable));
            continue;
        }
        backoff.reset();
        // Detached, so the loop accepts again at once without waiting for the client's relay to
        // end.
        asio::co_spawn(worker.context(),
                       handleConn(std::move(socket), plan, worker, std::move(slot), meter),
                       asio::detached);
    }
}

// Warns first, then marks the tunnel down, then tells the service through settled(false).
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
        // A fatal outcome goes only to the fatal hook: there is no warning, no meter change and no
        // settled call.
        if (const Fatal* fatal = std::get_if<Fatal>(&ends.error())) {
            hooks.fatal(*fatal);
        } else {
            failedToListen(std::get<Error>(ends.error()), tunnel.name(), reporter, hooks, meters);
        }
        co_return;
    }
    std::shared_ptr<const TunnelPlan> plan =
        makePlan(tunnel, policy, reporter, std::move(*ends), meters);
    auto listening = co_await openListener(plan->listenAddress);
    Result<std::vector<WorkerAcceptor>> acceptors =
        listening ? acceptorsFor(*listening, workers, plan->listenAddress)
                  : std::unexpected(listening.error());
    if (!acceptors) {
        failedToListen(acceptors.error(), plan->name, reporter, hooks, meters);
        co_return;
    }
    meters.setUp(true);
    hooks.settled(true);
    for (size_t i = 0; i < workers.size(); ++i) {
        asio::co_spawn(workers[i].context(),
                       acceptLoop(std::move((*acceptors)[i]), plan, workers[i], budget),
                       asio::detached);
    }
    // The socket opened here closes now; the workers' duplicates keep it listening.
}

}  // namespace fg
