#include "tunnel/tls_stream.h"

#include <openssl/err.h>

#include <cerrno>
#include <climits>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "common/error.h"
#include "tunnel/tls_error.h"

namespace fg {

TlsStream::TlsStream(TcpSocket socket, SslPtr ssl, bool dynamicRecordSizing)
    : socket_(std::move(socket)), ssl_(std::move(ssl)), sizer_(dynamicRecordSizing) {
    std::error_code ec;
    socket_.non_blocking(true, ec);
    attached_ = ssl_ && socket_.is_open() && !ec &&
                SSL_set_fd(ssl_.get(), static_cast<int>(socket_.native_handle())) == 1;
    if (!attached_) {
        ERR_clear_error();
        failed_ = true;
        errorText_ = "cannot attach the TLS connection to its socket";
    }
}

Io TlsStream::outcome(int ret, bool reading) {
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

asio::awaitable<std::error_code> TlsStream::handshake() {
    if (!attached_ || closed_) co_return std::make_error_code(std::errc::bad_file_descriptor);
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

Io TlsStream::readSome(std::span<char> buf) {
    if (closed_ || !attached_) {
        return Io{0, Want::Nothing, false, std::make_error_code(std::errc::bad_file_descriptor)};
    }
    starved_ = false;
    ERR_clear_error();
    int len = static_cast<int>(std::min<size_t>(buf.size(), INT_MAX));
    return outcome(SSL_read(ssl_.get(), buf.data(), len), true);
}

Io TlsStream::writeSome(std::span<const char> buf) {
    if (closed_ || !attached_) {
        return Io{0, Want::Nothing, false, std::make_error_code(std::errc::bad_file_descriptor)};
    }
    if (buf.empty()) return Io{};
    RecordSizer::Clock::time_point now = RecordSizer::Clock::now();
    size_t len = retryLength_ != 0 ? retryLength_ : std::min(buf.size(), sizer_.writeLimit(now));
    len = std::min({len, buf.size(), static_cast<size_t>(INT_MAX)});
    ERR_clear_error();
    Io io = outcome(SSL_write(ssl_.get(), buf.data(), static_cast<int>(len)), false);
    if (io.bytes > 0) {
        retryLength_ = 0;
        sizer_.written(io.bytes, now);
    } else if (io.want != Want::Nothing) {
        retryLength_ = len;
    }
    return io;
}

bool TlsStream::inputPending() {
    if (closed_ || !attached_) return false;
    return SSL_pending(ssl_.get()) > 0 || (!starved_ && SSL_has_pending(ssl_.get()) == 1);
}

asio::awaitable<std::error_code> TlsStream::wait(Want want) {
    if (want == Want::Nothing) co_return std::error_code{};
    if (want == Want::Read && inputPending()) co_return std::error_code{};
    auto type = want == Want::Read ? asio::socket_base::wait_read : asio::socket_base::wait_write;
    auto [ec] = co_await socket_.async_wait(type, asio::experimental::as_tuple(asio::use_awaitable));
    // A wait that completed just before a close still finds the stream closed.
    if (!ec && closed_) ec = asio::error::operation_aborted;
    co_return ec;
}

asio::awaitable<std::error_code> TlsStream::shutdownSend() {
    for (;;) {
        if (closed_ || !attached_ || failed_) {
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

void TlsStream::close() {
    if (closed_) return;
    closed_ = true;
    if (attached_ && !failed_ && SSL_is_init_finished(ssl_.get()) &&
        !(SSL_get_shutdown(ssl_.get()) & SSL_SENT_SHUTDOWN)) {
        ERR_clear_error();
        SSL_shutdown(ssl_.get());  // best effort: whatever the socket takes now
        ERR_clear_error();
    }
    std::error_code ec;
    socket_.close(ec);
}

}  // namespace fg
