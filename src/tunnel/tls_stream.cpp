#include "tunnel/tls_stream.h"

#include <openssl/err.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "common/error.h"
#include "tunnel/tcp_stream.h"
#include "tunnel/tls_error.h"

namespace fg {

TLSStream::TLSStream(TcpSocket socket, SslPtr ssl, bool dynamicRecordSizing)
    : socket_(std::move(socket)), ssl_(std::move(ssl)), sizer_(dynamicRecordSizing) {
    std::error_code ec;
    socket_.non_blocking(true, ec);
    bool attached = ssl_ && socket_.is_open() && !ec &&
                    SSL_set_fd(ssl_.get(), static_cast<int>(socket_.native_handle())) == 1;
    if (attached) {
        // Records are read in large gulps rather than header and body apart; the buffer is
        // only held while it holds something.
        SSL_set_read_ahead(ssl_.get(), 1);
        SSL_set_default_read_buffer_len(ssl_.get(), kReadBuffer);
        // No renegotiation either way: a write never has to wait for a read.
        SSL_set_options(ssl_.get(), SSL_OP_NO_RENEGOTIATION);
        // The copy repeats a write that had to wait from a buffer of its own (moved); nothing
        // is kept while idle.
        SSL_set_mode(ssl_.get(), SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
    }
    if (!attached) {
        ERR_clear_error();
        failed_ = true;
        errorText_ = "cannot attach the TLS connection to its socket";
    }
}

Io TLSStream::refused() {
    return Io{0, Want::Nothing, false, std::make_error_code(std::errc::bad_file_descriptor)};
}

Io TLSStream::outcome(int ret, bool reading) {
    int sysErr = errno;  // before anything else can change it
    Io io;
    if (ret > 0) {
        io.bytes = static_cast<size_t>(ret);
        return io;
    }
    switch (SSL_get_error(ssl_.get(), ret)) {
        case SSL_ERROR_WANT_READ:
            io.want = Want::Read;
            starved_ = true;  // whatever is buffered is not a whole record
            return io;
        case SSL_ERROR_WANT_WRITE:
            io.want = Want::Write;
            return io;
        case SSL_ERROR_ZERO_RETURN:
            if (reading) {  // the peer's close-notify
                io.eof = true;
                return io;
            }
            io.error = std::make_error_code(std::errc::broken_pipe);
            errorText_ = errnoText(EPIPE);
            break;
        case SSL_ERROR_SYSCALL:
            if (sysErr != 0) {
                io.error = std::error_code(sysErr, std::system_category());
                errorText_ = errnoText(sysErr);
                break;
            }
            [[fallthrough]];
        default:
            io.error = std::make_error_code(std::errc::protocol_error);
            errorText_ = tlsErrorText(ssl_.get());
            break;
    }
    failed_ = true;
    ERR_clear_error();
    return io;
}

asio::awaitable<std::error_code> TLSStream::handshake() {
    if (closed_ || failed_) co_return std::make_error_code(std::errc::bad_file_descriptor);
    while (!SSL_is_init_finished(ssl_.get())) {
        ERR_clear_error();
        int ret = SSL_do_handshake(ssl_.get());
        if (ret == 1) break;
        Io io = outcome(ret, true);
        if (io.error) co_return io.error;
        if (io.eof || io.want == Want::Nothing) {  // a close-notify or a callback asking to wait
            failed_ = true;
            if (errorText_.empty()) errorText_ = tlsErrorText(ssl_.get());
            co_return std::make_error_code(std::errc::protocol_error);
        }
        std::error_code ec = co_await wait(io.want);
        if (ec) co_return ec;
    }
    starved_ = false;  // records read along with the handshake's last ones may wait in the buffer
    co_return std::error_code{};
}

Io TLSStream::readSome(std::span<char> buf) {
    if (closed_ || failed_) return refused();
    // One record per SSL_read: go on while whole records may wait in the buffer, so that one
    // call hands out what one read(2) brought in.
    size_t total = 0;
    for (;;) {
        starved_ = false;
        ERR_clear_error();
        int len = static_cast<int>(std::min<size_t>(buf.size() - total, INT_MAX));
        Io io = outcome(SSL_read(ssl_.get(), buf.data() + total, len), true);
        if (io.bytes == 0) {
            if (total == 0) return io;
            break;  // data first; an end or an error shows again at the next call
        }
        total += io.bytes;
        if (total == buf.size() || SSL_has_pending(ssl_.get()) != 1) break;
    }
    return Io{total, Want::Nothing, false, {}};
}

Io TLSStream::writeSome(std::span<const char> buf) {
    if (closed_ || failed_) return refused();
    // Record after record, each capped by the record sizing, until all is written or the socket
    // is full: a wait then always follows a write that could not go on, never a short one.
    size_t total = 0;
    while (total < buf.size()) {
        RecordSizer::Clock::time_point now = RecordSizer::Clock::now();
        size_t left = buf.size() - total;
        size_t len = retryLength_ != 0 ? retryLength_ : std::min(left, sizer_.writeLimit(now));
        len = std::min({len, left, static_cast<size_t>(INT_MAX)});
        ERR_clear_error();
        Io io = outcome(SSL_write(ssl_.get(), buf.data() + total, static_cast<int>(len)), false);
        if (io.bytes == 0) {
            if (io.want != Want::Nothing) retryLength_ = len;  // the same bytes come again
            if (total == 0) return io;
            // What went out first; a failure shows at the next call.
            return Io{total, io.want, false, {}};
        }
        retryLength_ = 0;
        sizer_.written(io.bytes, now);
        total += io.bytes;
    }
    return Io{total, Want::Nothing, false, {}};
}

bool TLSStream::inputPending() {
    if (closed_ || failed_) return false;
    return SSL_pending(ssl_.get()) > 0 || (!starved_ && SSL_has_pending(ssl_.get()) == 1);
}

asio::awaitable<std::error_code> TLSStream::wait(Want want) {
    if (want == Want::Read && inputPending()) co_return std::error_code{};
    co_return co_await waitSocket(socket_, want);
}

asio::awaitable<std::error_code> TLSStream::shutdownSend() {
    for (;;) {
        if (closed_ || failed_) {
            co_return std::make_error_code(std::errc::bad_file_descriptor);
        }
        ERR_clear_error();
        int ret = SSL_shutdown(ssl_.get());
        if (ret >= 0) co_return std::error_code{};  // close-notify is out; no reply awaited
        Io io = outcome(ret, false);
        if (io.error) co_return io.error;
        if (io.want == Want::Nothing) co_return std::make_error_code(std::errc::protocol_error);
        std::error_code ec = co_await wait(io.want);
        if (ec) co_return ec;
    }
}

void TLSStream::close() {
    if (closed_) return;
    closed_ = true;
    if (!failed_ && SSL_is_init_finished(ssl_.get()) &&
        !(SSL_get_shutdown(ssl_.get()) & SSL_SENT_SHUTDOWN)) {
        ERR_clear_error();
        SSL_shutdown(ssl_.get());  // best effort: whatever the socket takes now
        ERR_clear_error();
    }
    std::error_code ec;
    socket_.close(ec);
}

void TLSStream::abort() {
    failed_ = true;  // no close-notify
    close();
}

}  // namespace fg
