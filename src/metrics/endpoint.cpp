/*
 * Runs the metrics HTTP endpoint as coroutines. startEndpoint opens, binds and listens, then
 * spawns acceptLoop with a Server that the loop and every serve coroutine share through
 * shared_ptr. While maxScrapes sessions each hold a Slot, the accept loop waits on slotFreed, and
 * each Slot's destructor cancels that timer to wake it. Each serve reads one request head, answers
 * it through answerRequest or errorResponse, shuts down its sending side and drains until the
 * client closes or linger runs out. Everything runs on the context's one thread, so the serving
 * count is a plain integer.
 */
#include "metrics/endpoint.h"

#include <memory>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "tunnel/address.h"
#include "tunnel/backoff.h"
#include "tunnel/net_error.h"

namespace fg::metrics {

namespace {

using asio::experimental::as_tuple;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// With as_tuple, each awaited operation yields (error, result) instead of throwing, so every
// failure is checked where it happens.
constexpr auto kAwait = as_tuple(asio::use_awaitable);

// Shared by the accept loop and its sessions, all on the context's one thread.
struct Server {
    Server(asio::io_context& ctx, tcp::acceptor a, ScrapeText s, EndpointLimits l)
        : acceptor(std::move(a)), scrape(std::move(s)), limits(l), slotFreed(ctx) {}

    tcp::acceptor acceptor;
    ScrapeText scrape;
    EndpointLimits limits;
    // The number of live Slots; only Slot's constructor and destructor change it.
    std::size_t serving = 0;
    asio::steady_timer slotFreed;  // cancelled when a session ends, to wake the accept loop
};

// One session's claim on a serving slot, given back however the session ends.
class Slot {
public:
    explicit Slot(Server& s) : server_(s) { ++server_.serving; }
    // Runs on every way out of serve, including an early co_return, so the count cannot leak. The
    // cancel ends a pending wait in acceptLoop, which then checks the count again.
    ~Slot() {
        --server_.serving;
        server_.slotFreed.cancel();
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

private:
    Server& server_;
};

// Finishes when the timer expires or is cancelled; raced with || so that whichever operand
// finishes first decides, and the other is cancelled.
asio::awaitable<void> expire(asio::steady_timer& timer) {
    co_await timer.async_wait(kAwait);
}

// Drops what the client still sends until it closes: closing with unread bytes would reset the
// connection and could lose the response on its way.
asio::awaitable<void> drain(tcp::socket& socket) {
    char sink[4096];
    for (;;) {
        auto [ec, got] = co_await socket.async_read_some(asio::buffer(sink), kAwait);
        if (ec) co_return;
    }
}

asio::awaitable<void> serve(tcp::socket socket, std::shared_ptr<Server> server) {
    Slot slot(*server);
    const EndpointLimits& limits = server->limits;
    // One deadline counts from the start of the session and covers the whole head; it is reset for
    // the write and again for the linger.
    asio::steady_timer deadline(socket.get_executor(), limits.timeout);
    std::string head;
    // The dynamic buffer is capped at maxHeadBytes. If the head fills the cap without a blank
    // line, the read ends with not_found.
    auto read = co_await (asio::async_read_until(socket,
                                                 asio::dynamic_buffer(head, limits.maxHeadBytes),
                                                 "\r\n\r\n", kAwait) ||
                          expire(deadline));
    std::string response;
    // Index 1 means the timer finished before the head was complete.
    if (read.index() == 1) {
        response = errorResponse(408);
    } else {
        auto [ec, n] = std::get<0>(read);
        if (ec == asio::error::not_found) {
            response = errorResponse(431);  // the head filled the limit without ending
        } else if (ec) {
            co_return;  // the client left before its request was complete
        } else {
            // n counts up to and including "\r\n\r\n". Any bytes read past it, such as the start
            // of a body, stay in head and are not passed on.
            response = answerRequest(std::string_view(head).substr(0, n), server->scrape);
        }
    }
    // Reusing the timer gives the write its own full timeout, not what the read left over.
    deadline.expires_after(limits.timeout);
    auto sent = co_await (asio::async_write(socket, asio::buffer(response), kAwait) ||
                          expire(deadline));
    // Alternative 0 of the variant is the write's (error, bytes) tuple, and its first element is
    // the error.
    if (sent.index() == 1 || std::get<0>(std::get<0>(sent))) co_return;  // timed out, failed
    std::error_code ec;
    // Sends the end of stream so the client sees that the response is complete. A shutdown error
    // is ignored because the drain below is bounded by linger either way.
    socket.shutdown(tcp::socket::shutdown_send, ec);
    deadline.expires_after(limits.linger);
    // When the drain or the linger ends, the coroutine returns, and destroying the socket closes
    // it.
    co_await (drain(socket) || expire(deadline));
}

asio::awaitable<void> acceptLoop(std::shared_ptr<Server> server) {
    AcceptBackoff backoff;
    asio::steady_timer pause(server->acceptor.get_executor());
    for (;;) {
        // The count is checked before each wait, so a cancel that arrives while no wait is pending
        // loses nothing.
        while (server->serving >= server->limits.maxScrapes) {
            // With an expiry of time_point::max, only a cancel from a Slot ends the wait.
            server->slotFreed.expires_at(asio::steady_timer::time_point::max());
            co_await server->slotFreed.async_wait(kAwait);
        }
        auto [ec, socket] = co_await server->acceptor.async_accept(kAwait);
        // operation_aborted ends the loop for good; any other error pauses and retries.
        if (ec == asio::error::operation_aborted) co_return;
        if (ec) {  // out of descriptors, most likely: try again later, quietly
            // The pause grows through AcceptBackoff and is reset after the next successful accept.
            pause.expires_after(backoff.next());
            co_await pause.async_wait(kAwait);
            continue;
        }
        backoff.reset();
        // Each session gets a copy of the shared_ptr, so the Server outlives the loop while any
        // session still runs. With detached, a session's failures end it silently.
        asio::co_spawn(server->acceptor.get_executor(), serve(std::move(socket), server),
                       asio::detached);
    }
}

std::string addressText(const tcp::endpoint& at) {
    return joinAddress(at.address().to_string(), at.port());
}

}  // namespace

Result<tcp::endpoint> startEndpoint(asio::io_context& context, const tcp::endpoint& at,
                                    ScrapeText scrape, EndpointLimits limits) {
    tcp::acceptor acceptor(context);
    std::error_code ec;
    const std::string address = addressText(at);
    if (acceptor.open(at.protocol(), ec); ec) {
        return std::unexpected(netError("listen", address, "socket", ec));
    }
    // A failure here is not fatal: bind overwrites ec and is checked on its own.
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (acceptor.bind(at, ec); ec) return std::unexpected(netError("listen", address, "bind", ec));
    if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) {
        return std::unexpected(netError("listen", address, "listen", ec));
    }
    // When the port in at is 0, this reports the port the system chose.
    tcp::endpoint bound = acceptor.local_endpoint(ec);
    if (ec) return std::unexpected(netError("listen", address, "getsockname", ec));
    // With a limit of 0, the check serving >= maxScrapes would hold while serving is 0, so no
    // connection could ever be accepted.
    if (limits.maxScrapes == 0) limits.maxScrapes = 1;
    auto server =
        std::make_shared<Server>(context, std::move(acceptor), std::move(scrape), limits);
    // On each error return above, the local acceptor is destroyed and closes its socket, so
    // nothing is left listening.
    asio::co_spawn(context, acceptLoop(std::move(server)), asio::detached);
    return bound;
}

}  // namespace fg::metrics
