/*
 * Takes a PROXY header off a socket and leaves what follows it queued. Each round peeks at up to
 * the longest header's worth of queued bytes and asks parseProxyHeader about them. An invalid
 * answer fails. A complete one consumes exactly the header's bytes. Otherwise the reader waits for
 * readability and peeks again from the stream's start.
 */
#include "tunnel/proxy_reader.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "tunnel/net_error.h"
#include "tunnel/tcp_stream.h"

namespace fg {

namespace {

Error headerError(std::string_view reason) {
    return Error{"PROXY header: " + std::string(reason)};
}

Error headerError(const std::error_code& ec) {
    Error e = headerError(reasonText(ec));
    e.errnum = ec.value();
    return e;
}

std::error_code lastError() {
    return {errno, std::system_category()};
}

// True when no more bytes will come: the peer ended its sending side, or the connection failed.
// (Bytes already queued keep the socket readable, so a wait would not tell.)
bool peerDone(int fd) {
    // POLLRDHUP must be requested. POLLHUP and POLLERR are reported either way, and the zero
    // timeout makes this a check, not a wait.
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Takes the first LENGTH bytes of the socket's queue, which are known to be there.
Status consume(int fd, size_t length, std::span<unsigned char> room) {
    while (length > 0) {
        ssize_t n = ::recv(fd, room.data(), length, MSG_DONTWAIT);
        if (n > 0) {
            length -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // A zero return means the queue ran out before LENGTH bytes, so it is reported as end
            // of stream.
            return headerError(n == 0 ? std::error_code(asio::error::eof) : lastError());
        }
    }
    return std::nullopt;
}

}  // namespace

asio::awaitable<Result<ProxyHeader>> readProxyHeader(TcpSocket& socket) {
    std::array<unsigned char, kProxyHeaderMaxLength> seen;
    for (;;) {
        const int fd = socket.native_handle();
        // Each peek starts over at the stream's first byte, so the parser always sees the whole
        // prefix. The buffer's size is one the parser never answers NeedMore to.
        ssize_t n = ::recv(fd, seen.data(), seen.size(), MSG_PEEK | MSG_DONTWAIT);
        if (n == 0) co_return std::unexpected(headerError("connection closed before its end"));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            co_return std::unexpected(headerError(lastError()));
        }
        if (n > 0) {
            ProxyParseResult parsed = parseProxyHeader({seen.data(), static_cast<size_t>(n)});
            if (parsed.state == ProxyParse::Invalid)
                co_return std::unexpected(headerError("invalid"));
            if (parsed.state == ProxyParse::Complete) {
                if (Status failed = consume(fd, parsed.header.length, seen)) {
                    co_return std::unexpected(std::move(*failed));
                }
                co_return parsed.header;
            }
            // Still NeedMore: once the peer has ended its side no more bytes come, and queued
            // bytes would keep the readiness wait returning at once.
            if (peerDone(fd))
                co_return std::unexpected(headerError("connection closed before its end"));
        }
        if (std::error_code ec = co_await waitSocket(socket, Want::Read)) {
            co_return std::unexpected(headerError(ec));
        }
    }
}

}  // namespace fg
