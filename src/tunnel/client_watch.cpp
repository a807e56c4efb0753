#include "tunnel/client_watch.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "tunnel/tcp_stream.h"

namespace fg {

namespace {

using asio::experimental::as_tuple;

enum class Seen { Nothing, Input, Left };

// What the socket holds, without taking any of it.
Seen peek(int fd) {
    char byte = 0;
    ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return Seen::Input;
    if (n == 0) return Seen::Left;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Seen::Nothing : Seen::Left;
}

// A reset (or both directions closed) shows as an error or a hang-up, input or not.
bool resetOrHungUp(int fd) { return (pendingEvents(fd) & (POLLERR | POLLHUP | POLLNVAL)) != 0; }

}  // namespace

asio::awaitable<void> clientLeft(Stream& client) {
    TcpSocket& socket = client.socket();
    // Until the first input: readiness says when to look.
    while (!client.inputPending()) {
        auto [ec] = co_await socket.async_wait(asio::socket_base::wait_read,
                                               as_tuple(asio::use_awaitable));
        if (ec || !socket.is_open()) co_return;  // cancelled (the dial ended first) or closed
        Seen seen = peek(socket.native_handle());
        if (seen == Seen::Left) co_return;
        if (seen == Seen::Input) break;
    }
    // Input waits for the relay, so readiness to read says nothing more; a reset shows as an
    // error event. Urgent data, which stays, would wake that wait at once every time: after a
    // wake-up without a reset, look now and then instead.
    asio::steady_timer tick(socket.get_executor());
    for (bool ticking = false;; ticking = true) {
        std::error_code ec;
        if (ticking) {
            tick.expires_after(kLeftCheckInterval);
            std::tie(ec) = co_await tick.async_wait(as_tuple(asio::use_awaitable));
        } else {
            std::tie(ec) = co_await socket.async_wait(asio::socket_base::wait_error,
                                                      as_tuple(asio::use_awaitable));
        }
        if (ec || !socket.is_open() || resetOrHungUp(socket.native_handle())) co_return;
    }
}

}  // namespace fg
