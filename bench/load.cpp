// Load clients and backends of bench/run. Everything on 127.0.0.1; "tls" makes a client speak TLS
// (verifying nothing: the figures are about the relay's work) and a backend serve TLS with CERT
// and KEY (PEM files).
//
//   bench_load sink PORT [tls CERT KEY]       server that reads and discards (thread per conn)
//   bench_load echo PORT [tls CERT KEY]       server that echoes (thread per conn)
//   bench_load bulk PORT SECONDS N plain|tls  N connections, each writing 64 KiB at a time for
//                                             SECONDS; prints "<MB/s>" of data written, summed
//   bench_load connect PORT SECONDS N plain|tls
//                                             N threads, each making new connections in a loop
//                                             (full TLS handshakes, no resumption), one byte
//                                             echoed on each; prints "<connections per second>"
//   bench_load latency PORT SECONDS           one connection, one byte sent and awaited back,
//                                             over and over for SECONDS; prints "<p50> <p99>" of
//                                             the round trips in milliseconds
//   bench_load clients PORT N BYTES plain|tls N connections at once to an echo backend, each
//                                             writing BYTES 64 KiB at a time and reading every
//                                             piece back before the next; prints "<seconds>"
//                                             until all are done
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "bench_load: %s: %s\n", what, std::strerror(errno));
    ERR_print_errors_fp(stderr);
    std::exit(1);
}

struct CtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
};
using CtxPtr = std::unique_ptr<SSL_CTX, CtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;

// A descriptor closed on scope exit.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

Fd connectTo(int port) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) die("socket");
    sockaddr_in a = loopback(port);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fd();
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// One connection of a client or a backend: plain, or TLS over the descriptor.
class Conn {
public:
    // SSL null: plain. With SSL, the handshake runs in start().
    Conn(Fd fd, SslPtr ssl) : fd_(std::move(fd)), ssl_(std::move(ssl)) {
        if (ssl_) SSL_set_fd(ssl_.get(), fd_.get());
    }
    bool start(bool server) {
        if (!ssl_) return true;
        bool ok = (server ? SSL_accept(ssl_.get()) : SSL_connect(ssl_.get())) == 1;
        if (!ok) ERR_clear_error();
        return ok;
    }
    long read(char* buf, size_t n) {
        if (!ssl_) return ::read(fd_.get(), buf, n);
        int r = SSL_read(ssl_.get(), buf, static_cast<int>(n));
        if (r <= 0) ERR_clear_error();
        return r;
    }
    bool write(const char* buf, size_t n) {
        if (!ssl_) return ::send(fd_.get(), buf, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
        bool ok = SSL_write(ssl_.get(), buf, static_cast<int>(n)) == static_cast<int>(n);
        if (!ok) ERR_clear_error();
        return ok;
    }
    ~Conn() {
        if (ssl_ && SSL_is_init_finished(ssl_.get())) SSL_shutdown(ssl_.get());
        ERR_clear_error();
    }

private:
    Fd fd_;
    SslPtr ssl_;
};

CtxPtr clientCtx() {
    CtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) die("SSL_CTX_new");
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_TICKET);
    return ctx;
}

CtxPtr serverCtx(const char* cert, const char* key) {
    CtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx.get(), cert) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx.get(), key, SSL_FILETYPE_PEM) != 1) {
        die("server certificate");
    }
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_TICKET);
    SSL_CTX_set_num_tickets(ctx.get(), 0);
    return ctx;
}

// A client connection to PORT, TLS when CTX is given; empty when the connect or handshake fails.
std::unique_ptr<Conn> dial(int port, SSL_CTX* ctx) {
    Fd fd = connectTo(port);
    if (fd.get() < 0) return nullptr;
    auto conn = std::make_unique<Conn>(std::move(fd), SslPtr(ctx ? SSL_new(ctx) : nullptr));
    if (!conn->start(false)) return nullptr;
    return conn;
}

// dial(), or the end of the program.
std::unique_ptr<Conn> mustDial(int port, SSL_CTX* ctx) {
    std::unique_ptr<Conn> conn = dial(port, ctx);
    if (!conn) die("connect");
    return conn;
}

// Runs BODY on N threads at once and waits for all of them.
template <class F>
void onThreads(int n, F body) {
    std::vector<std::thread> pool;
    for (int i = 0; i < n; ++i) pool.emplace_back(body);
    for (std::thread& t : pool) t.join();
}

void serve(int port, bool echoBack, SSL_CTX* ctx) {
    Fd ls(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int one = 1;
    ::setsockopt(ls.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = loopback(port);
    if (ls.get() < 0 || ::bind(ls.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(ls.get(), 4096) != 0) {
        die("listen");
    }
    for (;;) {
        Fd fd(::accept4(ls.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (fd.get() < 0) continue;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto conn = std::make_shared<Conn>(std::move(fd), SslPtr(ctx ? SSL_new(ctx) : nullptr));
        std::thread([conn, echoBack] {
            if (!conn->start(true)) return;
            std::vector<char> buf(256 * 1024);
            for (;;) {
                long n = conn->read(buf.data(), buf.size());
                if (n <= 0) break;
                if (echoBack && !conn->write(buf.data(), static_cast<size_t>(n))) break;
            }
        }).detach();
    }
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void bulk(int port, double seconds, int streams, SSL_CTX* ctx) {
    std::atomic<double> total{0};
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    auto start = Clock::now();
    onThreads(streams, [&] {
        std::unique_ptr<Conn> conn = mustDial(port, ctx);
        std::vector<char> buf(64 * 1024, 'x');
        double mine = 0;
        while (Clock::now() < end && conn->write(buf.data(), buf.size())) mine += buf.size();
        total += mine;
    });
    std::printf("%.0f\n", total / secondsSince(start) / 1e6);
}

void connections(int port, double seconds, int threads, SSL_CTX* ctx) {
    std::atomic<long> done{0}, failed{0};
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    auto start = Clock::now();
    onThreads(threads, [&] {
        while (Clock::now() < end) {
            std::unique_ptr<Conn> conn = dial(port, ctx);
            char c = 'x';
            bool ok = conn && conn->write(&c, 1) && conn->read(&c, 1) == 1;
            ++(ok ? done : failed);
        }
    });
    std::printf("%.0f\n", static_cast<double>(done) / secondsSince(start));
    if (failed > 0) std::fprintf(stderr, "bench_load: %ld failed connections\n", failed.load());
}

void latency(int port, double seconds) {
    std::unique_ptr<Conn> conn = mustDial(port, nullptr);
    std::vector<double> trips;
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        char c = 'x';
        auto sent = Clock::now();
        if (!conn->write(&c, 1) || conn->read(&c, 1) != 1) die("round trip");
        trips.push_back(secondsSince(sent) * 1e3);
    }
    if (trips.empty()) die("no round trip");
    std::sort(trips.begin(), trips.end());
    auto at = [&](double q) { return trips[static_cast<size_t>(q * (trips.size() - 1))]; };
    std::printf("%.3f %.3f\n", at(0.50), at(0.99));
}

void clients(int port, int count, long bytes, SSL_CTX* ctx) {
    auto start = Clock::now();
    onThreads(count, [&] {
        std::unique_ptr<Conn> conn = mustDial(port, ctx);
        std::vector<char> buf(64 * 1024, 'x');
        for (long left = bytes; left > 0; left -= static_cast<long>(buf.size())) {
            size_t n = std::min<size_t>(buf.size(), static_cast<size_t>(left));
            if (!conn->write(buf.data(), n)) die("write");
            for (size_t got = 0; got < n;) {
                long r = conn->read(buf.data(), n - got);
                if (r <= 0) die("read");
                got += static_cast<size_t>(r);
            }
        }
    });
    std::printf("%.3f\n", secondsSince(start));
}

bool isTls(const char* word) { return std::strcmp(word, "tls") == 0; }

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::string mode = argc > 1 ? argv[1] : "";
    int port = argc > 2 ? std::atoi(argv[2]) : 0;
    if ((mode == "sink" || mode == "echo") && (argc == 3 || (argc == 6 && isTls(argv[3])))) {
        CtxPtr ctx = argc == 6 ? serverCtx(argv[4], argv[5]) : nullptr;
        serve(port, mode == "echo", ctx.get());
    }
    if (mode == "latency" && argc == 4) {
        latency(port, std::atof(argv[3]));
        return 0;
    }
    if ((mode == "bulk" || mode == "connect" || mode == "clients") && argc == 6) {
        CtxPtr ctx = isTls(argv[5]) ? clientCtx() : nullptr;
        int n = std::atoi(argv[4]);
        if (mode == "bulk") bulk(port, std::atof(argv[3]), n, ctx.get());
        if (mode == "connect") connections(port, std::atof(argv[3]), n, ctx.get());
        if (mode == "clients") clients(port, std::atoi(argv[3]), std::atol(argv[4]), ctx.get());
        return 0;
    }
    std::fprintf(stderr,
                 "usage: bench_load sink|echo PORT [tls CERT KEY] | bulk PORT SECONDS N plain|tls"
                 " | connect PORT SECONDS N plain|tls | latency PORT SECONDS"
                 " | clients PORT N BYTES plain|tls\n");
    return 2;
}
