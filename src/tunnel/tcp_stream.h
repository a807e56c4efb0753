// Plain TCP end of a relay over an Asio socket, and the options every relayed TCP connection
// gets: TCP_NODELAY on, keep-alive on with 15 s idle time and 15 s between probes. A dialled
// connection is given them one by one; an accepted one inherits them from its listening socket.
// Reads and writes are non-blocking system calls on the socket's descriptor; writes use
// MSG_NOSIGNAL.
#pragma once

#include <asio/ip/tcp.hpp>

#include "tunnel/stream.h"

namespace fg {

// Sets the relay's socket options on FD: a connection, or a listening socket whose accepted
// connections then start with them. Failures are ignored (the connection works without them).
void setRelayOptions(int fd);
inline void tuneConnection(TcpSocket& socket) { setRelayOptions(socket.native_handle()); }

// Puts SOCKET in non-blocking mode, as every relay end works, unless it already is (one system
// call spared per connection dialled non-blocking); the error of a failed switch.
std::error_code ensureNonBlocking(TcpSocket& socket);

// The poll(2) events (POLLERR, POLLHUP, ...) FD shows now, without waiting; 0 when none.
short pendingEvents(int fd);

// Completes when SOCKET is ready for WANT (at once for Want::Nothing), or with an error, also
// when the socket was closed meanwhile.
asio::awaitable<std::error_code> waitSocket(TcpSocket& socket, Want want);

class TcpStream final : public Stream {
public:
    explicit TcpStream(TcpSocket socket);

    Io readSome(std::span<char> buf) override;
    Io writeSome(std::span<const char> buf) override;
    asio::awaitable<std::error_code> wait(Want want) override;
    asio::awaitable<std::error_code> shutdownSend() override;
    void close() override;
    int spliceHandle() override;

    TcpSocket& socket() override { return socket_; }

private:
    TcpSocket socket_;
};

}  // namespace fg
