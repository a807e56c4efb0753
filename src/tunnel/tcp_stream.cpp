/*
 * Implements Stream over a plain non-blocking TCP socket. Reads and writes are single MSG_DONTWAIT
 * recv and send calls whose results fromResult maps onto Io, and waits use asio's readiness wait
 * through waitSocket.
 */
#include "tunnel/tcp_stream.h"

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace fg {

namespace {

constexpr int kKeepAliveSeconds = 15;

// Positive counts are bytes moved. Zero is end of stream for a read, and for a write is taken as
// would-block. EAGAIN and EINTR ask to wait in the call's own direction and call again, and any
// other errno is an error.
Io fromResult(ssize_t n, bool reading) {
    Io io;
    if (n > 0) {
        io.bytes = static_cast<size_t>(n);
    } else if (n == 0 && reading) {
        io.eof = true;
    } else if (n == 0) {
        io.want = Want::Write;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        io.want = reading ? Want::Read : Want::Write;
    } else {
        io.error = std::error_code(errno, std::system_category());
    }
    return io;
}

}  // namespace

// Disables Nagle so small relayed writes leave at once. Keepalive probes an idle peer after 15
// seconds, then every 15 seconds. Failures of these calls are not checked.
void setRelayOptions(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveSeconds, sizeof kKeepAliveSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveSeconds, sizeof kKeepAliveSeconds);
}

std::error_code ensureNonBlocking(TcpSocket& socket) {
    std::error_code ec;
    if (!socket.non_blocking()) socket.non_blocking(true, ec);
    return ec;
}

TcpStream::TcpStream(TcpSocket socket) : socket_(std::move(socket)) { ensureNonBlocking(socket_); }

Io TcpStream::readSome(std::span<char> buf) {
    return fromResult(::recv(socket_.native_handle(), buf.data(), buf.size(), MSG_DONTWAIT),
                      true);
}

Io TcpStream::writeSome(std::span<const char> buf) {
    // MSG_NOSIGNAL makes a write to a connection the peer has closed fail with EPIPE instead of
    // raising SIGPIPE.
    return fromResult(
        ::send(socket_.native_handle(), buf.data(), buf.size(), MSG_DONTWAIT | MSG_NOSIGNAL),
        false);
}

short pendingEvents(int fd) {
    pollfd p{fd, 0, 0};
    return ::poll(&p, 1, 0) == 1 ? p.revents : 0;
}

asio::awaitable<std::error_code> waitSocket(TcpSocket& socket, Want want) {
    if (want == Want::Nothing) co_return std::error_code{};
    auto type = want == Want::Read ? asio::socket_base::wait_read : asio::socket_base::wait_write;
    auto [ec] = co_await socket.async_wait(type, asio::experimental::as_tuple(asio::use_awaitable));
    // A wait that completed just before a close still finds the socket gone.
    if (!ec && !socket.is_open()) ec = asio::error::operation_aborted;
    co_return ec;
}

asio::awaitable<std::error_code> TcpStream::wait(Want want) { return waitSocket(socket_, want); }

asio::awaitable<std::error_code> TcpStream::shutdownSend() {
    std::error_code ec;
    socket_.shutdown(asio::socket_base::shutdown_send, ec);
    co_return ec;
}

void TcpStream::close() {
    std::error_code ec;
    socket_.close(ec);
}

// A closed socket gives -1, so splice is never handed a descriptor that is no longer this
// stream's.
int TcpStream::spliceHandle() { return socket_.is_open() ? socket_.native_handle() : -1; }

}  // namespace fg
