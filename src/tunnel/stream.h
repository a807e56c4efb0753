// One end of a relay, as the copy loops see it: non-blocking reads and writes that say what to
// wait for when they cannot go on, awaitable readiness, a clean end of our sending side, and an
// immediate close. Plain TCP implements it in tcp_stream.h; a TLS connection implements it on
// top of its TCP socket in tls_stream.h (its handshake in start(), close-notify in
// shutdownSend()).
//
// Every end of a relay lives on one worker thread, so the two copy directions of a relay call a
// Stream one at a time, never concurrently; a direction may wait for reading while the other
// waits for writing on the same Stream.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <system_error>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

namespace fg {

// Every connection is bound to its worker's io_context for life.
using TcpSocket = asio::basic_stream_socket<asio::ip::tcp, asio::io_context::executor_type>;

enum class Want : unsigned char { Nothing, Read, Write };

// The outcome of one non-blocking read or write.
struct Io {
    size_t bytes = 0;            // bytes moved (0 with want, eof or error)
    Want want = Want::Nothing;   // would block: wait for this, then call again
    bool eof = false;            // reads only: the peer ended its stream cleanly
    std::error_code error;       // any failure; the relay ends
};

class Stream {
public:
    virtual ~Stream() = default;

    // What must happen before application data flows (a TLS server handshake). Plain: nothing.
    virtual asio::awaitable<std::error_code> start();

    virtual Io readSome(std::span<char> buf) = 0;
    virtual Io writeSome(std::span<const char> buf) = 0;

    // Completes when the connection is ready for WANT, or with an error, also when the Stream
    // was closed meanwhile. Want::Nothing completes at once, and so does Want::Read when the
    // Stream already holds data it has read from the socket but not handed out (TLS records).
    virtual asio::awaitable<std::error_code> wait(Want want) = 0;

    // Ends our sending side cleanly; the peer sees the end of the stream, we may still read.
    virtual asio::awaitable<std::error_code> shutdownSend() = 0;

    // Closes at once; waits pending on this Stream complete with an error. Idempotent.
    virtual void close() = 0;
    // Closes at once without any clean ending (a TLS connection sends no close-notify), so the
    // peer cannot take the end for a complete, empty answer. Plain: the same as close().
    virtual void abort() { close(); }

    // The TCP connection the stream runs on. An idle copy direction waits for input directly on
    // it (no frame of wait() kept per idle relay), after asking inputPending().
    virtual TcpSocket& socket() = 0;
    // True when the stream already holds input taken from the socket but not handed out yet
    // (decrypted TLS records): the next read must not wait for the socket.
    virtual bool inputPending() { return false; }

    // The descriptor of a plain, open TCP connection that splice(2) may move bytes through, or
    // -1 (a TLS connection, or closed). Asked afresh after every wait, never kept across one.
    virtual int spliceHandle() { return -1; }
};

using StreamPtr = std::unique_ptr<Stream>;

}  // namespace fg
