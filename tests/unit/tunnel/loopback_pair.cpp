/*
 * Connects a socket to a loopback acceptor on a port the system picks, then tunes both ends.
 */
#include "loopback_pair.h"

#include <asio/ip/tcp.hpp>

#include "tunnel/tcp_stream.h"

namespace fg {

std::pair<TcpSocket, TcpSocket> connectedPair(asio::io_context& ctx) {
    asio::ip::tcp::acceptor acceptor(
        ctx, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    TcpSocket a(ctx), b(ctx);
    // Completes through the listen backlog, so accepting afterwards on the same thread cannot
    // deadlock.
    b.connect(acceptor.local_endpoint());
    acceptor.accept(a);
    tuneConnection(a);
    tuneConnection(b);
    return {std::move(a), std::move(b)};
}

}  // namespace fg
