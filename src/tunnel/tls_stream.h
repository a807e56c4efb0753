// A TLS end of a relay: OpenSSL driven directly on the connection's non-blocking TCP socket,
// by readiness. An SSL call that cannot go on reports what it waits for (SSL_ERROR_WANT_READ /
// WANT_WRITE become the Stream's Want), and the caller waits on the socket and calls again.
//   - handshake()/start(): runs the handshake the SSL was set up for (accept or connect state)
//     to its end; done at most once, later calls complete at once.
//   - readSome: application data; the peer's close-notify is the end of the stream. A TCP end
//     without close-notify, an alert or a bad record is an error.
//   - writeSome: each SSL_write is capped by the connection's record sizing (record_sizing.h);
//     a write that had to wait is repeated with the same length, as OpenSSL requires.
//   - shutdownSend: sends close-notify once (our sending side ends; reading goes on).
//   - close: close-notify when the handshake completed and no TLS error occurred, then the TCP
//     close. Idempotent.
// The SSL object keeps no record buffers while idle (SSL_MODE_RELEASE_BUFFERS on its context).
// Every call runs on the relay's worker thread; the thread's OpenSSL error queue is emptied
// before each SSL call and after each failure, so one connection's errors never reach another.
#pragma once

#include <string>

#include "common/openssl.h"
#include "tunnel/record_sizing.h"
#include "tunnel/stream.h"

namespace fg {

class TlsStream final : public Stream {
public:
    // SSL is in accept or connect state and not yet attached to a descriptor.
    TlsStream(TcpSocket socket, SslPtr ssl, bool dynamicRecordSizing);

    // The handshake; an error leaves the reason in errorText().
    asio::awaitable<std::error_code> handshake();

    asio::awaitable<std::error_code> start() override { return handshake(); }
    Io readSome(std::span<char> buf) override;
    Io writeSome(std::span<const char> buf) override;
    asio::awaitable<std::error_code> wait(Want want) override;
    asio::awaitable<std::error_code> shutdownSend() override;
    void close() override;
    TcpSocket& socket() override { return socket_; }
    bool inputPending() override;

    // The reason of the last TLS failure, in the words of tls_error.h (a pin rejection gives
    // the pin check's own text); a system error gives its errno text.
    const std::string& errorText() const { return errorText_; }

    SSL* ssl() const { return ssl_.get(); }

private:
    // Turns the result RET of an SSL call into an Io, noting failures.
    Io outcome(int ret, bool reading);

    TcpSocket socket_;
    SslPtr ssl_;
    RecordSizer sizer_;
    size_t retryLength_ = 0;  // length of an SSL_write that must be repeated, else 0
    bool attached_ = false;   // SSL_set_fd succeeded
    bool failed_ = false;     // a fatal TLS or system error: no close-notify may follow
    bool closed_ = false;
    bool starved_ = false;    // the last SSL call wanted more from the socket than it holds
    std::string errorText_;
};

}  // namespace fg
