#include "tunnel/relay.h"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "tunnel/copy.h"

namespace fg {

namespace {

struct Pair {
    Stream& client;
    Stream& backend;

    void close() {
        backend.close();
        client.close();
    }
};

// The end of the direction that runs in a coroutine of its own, as the relay waits for it.
struct Join {
    using Clock = std::chrono::steady_clock;
    using Timer = asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>,
                                             asio::io_context::executor_type>;
    explicit Join(asio::io_context& ctx) : wake(ctx, Clock::time_point::max()) {}
    bool done = false;
    Timer wake;  // never expires; cancelled when the direction ends
};

}  // namespace

asio::awaitable<void> pipeAndClose(StreamPtr client, StreamPtr backend, Worker& worker,
                                   metrics::Meter meter) {
    using metrics::Direction;
    RelayCount counted(worker);
    Pair pair{*client, *backend};
    if (co_await client->start()) {
        pair.close();
        co_return;
    }
    // Backend to client in a coroutine of its own, client to backend in this one. A failure in
    // either direction closes both connections, which ends the other direction at once.
    Join join(worker.context());
    asio::co_spawn(worker.context(),
                   copyDirection(*backend, *client, worker, {meter, Direction::BackendToClient}),
                   [&pair, &join](std::exception_ptr error, CopyEnd end) {
                       if (error || end == CopyEnd::Failed) pair.close();
                       join.done = true;
                       join.wake.cancel();
                   });
    if (co_await copyDirection(*client, *backend, worker, {meter, Direction::ClientToBackend}) ==
        CopyEnd::Failed) {
        pair.close();
    }
    if (!join.done) co_await join.wake.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    pair.close();
}

}  // namespace fg
