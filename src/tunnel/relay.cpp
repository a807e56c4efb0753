#include "tunnel/relay.h"

#include <exception>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "tunnel/copy.h"

namespace fg {

namespace {

// The relay's two connections, closed when the relay ends however it ends (an exception
// included): the backend first, then the client. A failed direction closes them earlier;
// closing again does nothing.
class ClosingPair {
public:
    ClosingPair(Stream& client, Stream& backend) : client_(client), backend_(backend) {}
    ~ClosingPair() { close(); }
    ClosingPair(const ClosingPair&) = delete;
    ClosingPair& operator=(const ClosingPair&) = delete;

    void close() {
        backend_.close();
        client_.close();
    }

private:
    Stream& client_;
    Stream& backend_;
};

// The direction that runs in a coroutine of its own, as the relay waits for its end. Lives in
// the relay's frame, which never ends before this direction has.
class SpawnedDirection {
public:
    explicit SpawnedDirection(asio::io_context& ctx) : wake_(ctx, Clock::time_point::max()) {}

    // Copies SRC to DST; a failure (an exception included) closes both connections.
    void start(Stream& src, Stream& dst, Worker& worker, metrics::ByteCount counted, ClosingPair& pair) {
        asio::co_spawn(wake_.get_executor(), copyDirection(src, dst, worker, counted),
                       [this, &pair](std::exception_ptr error, CopyEnd end) {
                           if (error || end == CopyEnd::Failed) pair.close();
                           error_ = error;
                           ended_ = true;
                           wake_.cancel();
                       });
    }

    // Completes when the direction has ended (at once when it already has); gives the
    // exception that ended it, if one did.
    asio::awaitable<std::exception_ptr> ended() {
        if (!ended_) co_await wake_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        co_return error_;
    }

private:
    using Clock = std::chrono::steady_clock;
    // Bound to the worker's context itself: an idle relay keeps this in its frame.
    using Timer = asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>,
                                             asio::io_context::executor_type>;
    Timer wake_;  // never expires; cancelled when the direction ends
    std::exception_ptr error_;
    bool ended_ = false;
};

// The io_context the relay itself runs on, where its spawned direction runs too: the relay's
// state is then touched by one thread, whichever context started it. The worker's context when
// the relay runs on an executor of another kind.
asio::io_context& relayContext(const asio::any_io_executor& own, Worker& worker) {
    const auto* onContext = own.target<asio::io_context::executor_type>();
    return onContext ? onContext->context() : worker.context();
}

}  // namespace

asio::awaitable<void> pipeAndClose(StreamPtr client, StreamPtr backend, Worker& worker,
                                   metrics::Meter meter) {
    using metrics::Direction;
    RelayCount counted(worker);
    ClosingPair pair(*client, *backend);
    // Both directions at once: backend to client in a coroutine of its own, client to backend
    // in this one, each closing both connections when it fails.
    SpawnedDirection backendToClient(relayContext(co_await asio::this_coro::executor, worker));
    backendToClient.start(*backend, *client, worker, {meter, Direction::BackendToClient}, pair);
    std::exception_ptr error;
    try {
        CopyEnd end = co_await copyDirection(*client, *backend, worker,
                                            {meter, Direction::ClientToBackend});
        if (end == CopyEnd::Failed) pair.close();
    } catch (...) {
        error = std::current_exception();
        pair.close();
    }
    // Then the end of the other direction, which uses this frame's connections to the last.
    std::exception_ptr otherError = co_await backendToClient.ended();
    if (!error) error = otherError;
    if (error) std::rethrow_exception(error);
}

}  // namespace fg
