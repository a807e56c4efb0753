#include "tunnel/tls_stream.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include "common/error.h"
#include "tunnel/tcp_stream.h"
#include "tunnel/tls_error.h"

namespace fg {

namespace {

// Ciphertext gathered before it is sent: enough for one scratch buffer's worth of small records,
// and small enough for the allocator's heap (no mmap per call).
constexpr size_t kGatherBytes = 64 * 1024;
// More than any record adds to its plaintext (header, content type, tag).
constexpr size_t kRecordSlack = 256;

}  // namespace

// The write side of a TLS connection as a BIO over its TLSStream. The method table is made once
// and never changed afterwards.
struct RecordBio {
    static TLSStream& stream(BIO* bio) { return *static_cast<TLSStream*>(BIO_get_data(bio)); }

    static int write(BIO* bio, const char* data, int len) {
        BIO_clear_retry_flags(bio);
        bool retry = false;
        int n = stream(bio).bioWrite(data, len, retry);
        if (retry) BIO_set_retry_write(bio);
        return n;
    }

    static long ctrl(BIO* bio, int cmd, long, void*) {
        if (cmd != BIO_CTRL_FLUSH) return 0;
        BIO_clear_retry_flags(bio);
        bool retry = false;
        int ret = stream(bio).bioFlush(retry);
        if (retry) BIO_set_retry_write(bio);
        return ret;
    }

    static int create(BIO* bio) {
        BIO_set_init(bio, 1);
        return 1;
    }

    static const BIO_METHOD* method() {
        static BIO_METHOD* const made = [] {
            BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "records");
            if (m) {
                BIO_meth_set_write(m, write);
                BIO_meth_set_ctrl(m, ctrl);
                BIO_meth_set_create(m, create);
            }
            return m;
        }();
        return made;
    }

    // A read BIO on FD and a write BIO on STREAM, handed to SSL; false when either is missing.
    static bool attach(SSL* ssl, int fd, TLSStream& stream) {
        const BIO_METHOD* m = method();
        BIO* in = BIO_new_socket(fd, BIO_NOCLOSE);
        BIO* out = m ? BIO_new(m) : nullptr;
        if (!in || !out) {
            BIO_free(in);
            BIO_free(out);
            return false;
        }
        BIO_set_data(out, &stream);
        SSL_set_bio(ssl, in, out);
        return true;
    }
};

TLSStream::TLSStream(TcpSocket socket, SslPtr ssl, bool dynamicRecordSizing)
    : socket_(std::move(socket)), ssl_(std::move(ssl)), sizer_(dynamicRecordSizing) {
    std::error_code ec = ensureNonBlocking(socket_);
    bool attached = ssl_ && socket_.is_open() && !ec &&
                    RecordBio::attach(ssl_.get(), static_cast<int>(socket_.native_handle()), *this);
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

Io TLSStream::flushRecords() {
    while (heldAt_ < held_.size()) {
        ssize_t n = ::send(socket_.native_handle(), held_.data() + heldAt_, held_.size() - heldAt_,
                           MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            heldAt_ += static_cast<size_t>(n);
            continue;
        }
        int err = n < 0 ? errno : EPIPE;
        if (err == EINTR) continue;
        if (err == EAGAIN || err == EWOULDBLOCK) return Io{0, Want::Write, false, {}};
        errno = err;  // for the library, when a write of its own sent what was held
        return Io{0, Want::Nothing, false, std::error_code(err, std::system_category())};
    }
    std::string().swap(held_);  // nothing kept while idle
    heldAt_ = 0;
    return Io{};
}

int TLSStream::bioWrite(const char* data, int len, bool& retry) {
    if (gathering_) {
        held_.append(data, static_cast<size_t>(len));
        return len;
    }
    if (bioFlush(retry) <= 0) return -1;  // what is held goes first
    ssize_t n = ::send(socket_.native_handle(), data, static_cast<size_t>(len),
                       MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) retry = true;
    return n < 0 ? -1 : static_cast<int>(n);
}

int TLSStream::bioFlush(bool& retry) {
    if (gathering_) return 1;  // sent when the gathering ends
    Io io = flushRecords();
    retry = io.want == Want::Write;
    return io.error || retry ? -1 : 1;
}

Io TLSStream::failure(Io io) {
    failed_ = true;
    errorText_ = errnoText(io.error.value());
    return io;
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
        // A step's records (a whole flight, or an alert) leave together once the step is over.
        ERR_clear_error();
        gathering_ = true;
        int ret = SSL_do_handshake(ssl_.get());
        gathering_ = false;
        Io io = ret == 1 ? Io{} : outcome(ret, true);
        Io sent = flushRecords();
        if (io.error) co_return io.error;  // an alert goes as far as the socket takes it now
        if (ret != 1 && (io.eof || io.want == Want::Nothing)) {
            // a close-notify or a callback asking to wait
            failed_ = true;
            if (errorText_.empty()) errorText_ = tlsErrorText(ssl_.get());
            co_return std::make_error_code(std::errc::protocol_error);
        }
        while (sent.want == Want::Write) {
            std::error_code ec = co_await wait(Want::Write);
            if (ec) co_return ec;
            sent = flushRecords();
        }
        if (sent.error) co_return failure(sent).error;
        if (ret == 1) break;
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
    // Records held from the last call carry the first owed_ bytes of BUF: they count once out.
    Io sent = flushRecords();
    if (sent.error) return failure(sent);
    if (sent.want != Want::Nothing) return sent;
    const size_t settled = std::min(std::exchange(owed_, 0), buf.size());
    // Record after record, each capped by the record sizing. Small records are gathered and
    // leave together; full ones go to the socket as they are made, saving the copy.
    size_t total = settled;
    Io stop;
    gathering_ = sizer_.writeLimit(RecordSizer::Clock::now()) != RecordSizer::kUnlimited;
    if (gathering_) held_.reserve(std::min(buf.size() - total, kGatherBytes) * 17 / 16 + 1024);
    ERR_clear_error();  // a write that succeeds leaves the queue empty for the next
    // While gathering, the library keeps its record buffer from one record to the next and
    // releases it with the call's last record, rather than allocating it for each.
    if (gathering_) SSL_clear_mode(ssl_.get(), SSL_MODE_RELEASE_BUFFERS);
    while (total < buf.size() && held_.size() < kGatherBytes) {
        RecordSizer::Clock::time_point now = RecordSizer::Clock::now();
        size_t left = buf.size() - total;
        size_t len = retryLength_ != 0 ? retryLength_ : std::min(left, sizer_.writeLimit(now));
        len = std::min({len, left, static_cast<size_t>(INT_MAX)});
        if (len == left || held_.size() + len + kRecordSlack >= kGatherBytes) {
            SSL_set_mode(ssl_.get(), SSL_MODE_RELEASE_BUFFERS);  // this record may be the last
        }
        Io io = outcome(SSL_write(ssl_.get(), buf.data() + total, static_cast<int>(len)), false);
        if (io.bytes == 0) {
            if (io.want != Want::Nothing) retryLength_ = len;  // the same bytes come again
            stop = io;
            break;
        }
        retryLength_ = 0;
        sizer_.written(io.bytes, now);
        total += io.bytes;
    }
    gathering_ = false;
    SSL_set_mode(ssl_.get(), SSL_MODE_RELEASE_BUFFERS);
    sent = flushRecords();
    if (stop.error) return stop;  // what was gathered went as far as the socket took it
    if (sent.error) return failure(sent);
    if (sent.want != Want::Nothing) {
        owed_ = total - settled;
        return Io{settled, Want::Write, false, {}};
    }
    if (total == 0) return stop;
    // What went out first; a failure shows at the next call.
    return Io{total, stop.want, false, {}};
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
