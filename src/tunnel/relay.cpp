#include "tunnel/relay.h"

#include <asio/experimental/awaitable_operators.hpp>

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

// One direction as the relay joins it: a failure closes both connections, so the other
// direction's pending wait ends at once; a clean end leaves the other direction copying.
// The outcome is named before it is tested: g++ 12.2 builds a broken frame for a coroutine
// whose body declares nothing and awaits in an if-condition (its first resume traps).
asio::awaitable<void> direction(Stream& src, Stream& dst, Worker& worker, ClosingPair& pair) {
    CopyEnd end = co_await copyDirection(src, dst, worker);
    if (end == CopyEnd::Failed) pair.close();
}

}  // namespace

asio::awaitable<void> pipeAndClose(StreamPtr client, StreamPtr backend, Worker& worker) {
    RelayCount counted(worker);
    ClosingPair pair(*client, *backend);
    // Both directions to their ends. An exception in one cancels the other's pending wait
    // (which then fails and closes both) and comes out here once both have finished.
    using namespace asio::experimental::awaitable_operators;
    co_await (direction(*client, *backend, worker, pair) &&
              direction(*backend, *client, worker, pair));
}

}  // namespace fg
