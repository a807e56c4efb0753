// A TLS end of a relay: OpenSSL driven directly on the connection's non-blocking TCP socket,
// by readiness. An SSL call that cannot go on reports what it waits for (SSL_ERROR_WANT_READ /
// WANT_WRITE become the Stream's Want), and the caller waits on the socket and calls again.
//   - handshake()/start(): runs the handshake the SSL was set up for (accept or connect state)
//     to its end; done at most once, later calls complete at once.
//   - readSome: application data; the peer's close-notify is the end of the stream. A TCP end
//     without close-notify, an alert or a bad record is an error.
//   - writeSome: one SSL_write per record size the connection's record sizing allows
//     (record_sizing.h), until all is written or the socket is full; a write that had to wait
//     is repeated with the same length, as OpenSSL requires. The small records of one call (and
//     the records of one handshake step) are gathered in memory and leave in one send(2), so
//     small records cost no system call each; the sizes of the records stay exactly as the
//     sizing chose them. When the
//     socket takes only part, the rest is held and the call accepts none of the bytes whose
//     records are held: the caller offers them again (from any buffer holding the same bytes),
//     and they count as written once the held records have left. Every other write of the TLS
//     connection (handshake, close-notify) goes after what is held.
//   - After a failure (or a close) every read and write fails at once.
//   - shutdownSend: sends close-notify once (our sending side ends; reading goes on).
//   - close: close-notify when the handshake completed and no TLS error occurred, then the TCP
//     close. Idempotent. abort: the TCP close alone.
// Renegotiation is refused in both roles. Records are read ahead into a buffer that is held only
// while it holds something (SSL_MODE_RELEASE_BUFFERS), so idle connections keep no record
// buffers; a write that had to wait may be repeated from another buffer holding the same bytes.
// Every call runs on the relay's worker thread; the thread's OpenSSL error queue is emptied
// before each SSL call and after each failure, so one connection's errors never reach another.
#pragma once

#include <string>

#include "common/openssl.h"
#include "tunnel/record_sizing.h"
#include "tunnel/stream.h"

namespace fg {

class TLSStream final : public Stream {
public:
    // SSL is in accept or connect state and not yet attached to a descriptor.
    TLSStream(TcpSocket socket, SslPtr ssl, bool dynamicRecordSizing);
    // The TLS connection writes through a BIO that points at this object.
    TLSStream(const TLSStream&) = delete;
    TLSStream& operator=(const TLSStream&) = delete;

    // The handshake; an error leaves the reason in errorText().
    asio::awaitable<std::error_code> handshake();

    asio::awaitable<std::error_code> start() override { return handshake(); }
    Io readSome(std::span<char> buf) override;
    Io writeSome(std::span<const char> buf) override;
    asio::awaitable<std::error_code> wait(Want want) override;
    asio::awaitable<std::error_code> shutdownSend() override;
    void close() override;
    void abort() override;
    TcpSocket& socket() override { return socket_; }
    bool inputPending() override;

    // The reason of the last TLS failure, in the words of tls_error.h (a pin rejection gives
    // the pin check's own text); a system error gives its errno text.
    const std::string& errorText() const { return errorText_; }

    SSL* ssl() const { return ssl_.get(); }

private:
    static constexpr size_t kReadBuffer = 64 * 1024;

    // Turns the result RET of an SSL call into an Io, noting failures.
    Io outcome(int ret, bool reading);
    // Sends the held records: an error, Want::Write when the socket is full, else all are out.
    Io flushRecords();
    // Notes the system error of IO as the stream's failure; gives IO.
    Io failure(Io io);

    // The write BIO of the TLS connection: records are held while gathering_, else sent at
    // once after whatever is held.
    friend struct RecordBio;
    int bioWrite(const char* data, int len, bool& retry);
    int bioFlush(bool& retry);
    // The answer to any read or write once the stream is closed or has failed.
    static Io refused();

    TcpSocket socket_;
    SslPtr ssl_;
    RecordSizer sizer_;
    size_t retryLength_ = 0;  // length of an SSL_write that must be repeated, else 0
    std::string held_;        // records written by the library, not yet sent from heldAt_ on
    size_t heldAt_ = 0;
    size_t owed_ = 0;         // bytes accepted by SSL_write whose records are still held
    bool gathering_ = false;  // records go to held_ rather than to the socket
    bool failed_ = false;     // not attached, or a fatal TLS or system error: no close-notify
    bool closed_ = false;
    bool starved_ = false;    // the last SSL call wanted more from the socket than it holds
    std::string errorText_;
};

}  // namespace fg
