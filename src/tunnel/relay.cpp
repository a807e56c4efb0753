#include "tunnel/relay.h"

#include <asio/experimental/awaitable_operators.hpp>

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

asio::awaitable<void> direction(Stream& src, Stream& dst, Worker& worker, Pair& pair) {
    CopyEnd end = co_await copyDirection(src, dst, worker);
    if (end == CopyEnd::Eof) {
        std::error_code ec = co_await dst.shutdownSend();
        if (!ec) co_return;  // half-closed; the other direction runs to its own end
    }
    pair.close();  // ends the other direction at once
}

}  // namespace

asio::awaitable<void> pipeAndClose(StreamPtr client, StreamPtr backend, Worker& worker) {
    using namespace asio::experimental::awaitable_operators;
    Pair pair{*client, *backend};
    if (!co_await client->start()) {
        co_await (direction(*backend, *client, worker, pair) &&
                  direction(*client, *backend, worker, pair));
    }
    pair.close();
}

}  // namespace fg
