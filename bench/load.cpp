// Load client and backends for the TLS figures of bench/tls_run. All on 127.0.0.1.
//
//   tls_load sink PORT                 plain TCP server that reads and discards (thread per conn)
//   tls_load echo PORT                 plain TCP server that echoes (thread per conn)
//   tls_load bulk PORT SECONDS         one TLS connection writing 64 KiB at a time for SECONDS;
//                                      prints "<MB/s>" of application data written
//   tls_load connect PORT SECONDS N    N threads, each making new TLS connections in a loop
//                                      (full handshakes, no resumption), one byte echoed per
//                                      connection; prints "<connections per second>"
// The client verifies nothing: the figures are about the server side's work.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "tls_load: %s: %s\n", what, std::strerror(errno));
    ERR_print_errors_fp(stderr);
    std::exit(1);
}

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

int connectTo(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) die("socket");
    sockaddr_in a = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

void serve(int port, bool echoBack) {
    int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = loopback(port);
    if (ls < 0 || ::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(ls, 4096) != 0) {
        die("listen");
    }
    for (;;) {
        int fd = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::thread([fd, echoBack] {
            std::vector<char> buf(256 * 1024);
            for (;;) {
                ssize_t n = ::read(fd, buf.data(), buf.size());
                if (n <= 0) break;
                if (echoBack && ::send(fd, buf.data(), static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
                    break;
                }
            }
            ::close(fd);
        }).detach();
    }
}

SSL_CTX* clientCtx() {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) die("SSL_CTX_new");
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    return ctx;
}

void bulk(int port, double seconds) {
    SSL_CTX* ctx = clientCtx();
    int fd = connectTo(port);
    if (fd < 0) die("connect");
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) != 1) die("handshake");
    std::vector<char> buf(64 * 1024, 'x');
    double total = 0;
    auto start = Clock::now();
    auto end = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        int n = SSL_write(ssl, buf.data(), static_cast<int>(buf.size()));
        if (n <= 0) die("write");
        total += n;
    }
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%.0f\n", total / secs / 1e6);
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ::close(fd);
}

void connections(int port, double seconds, int threads) {
    SSL_CTX* ctx = clientCtx();
    std::atomic<long> done{0}, failed{0};
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) {
        pool.emplace_back([&] {
            while (Clock::now() < end) {
                int fd = connectTo(port);
                if (fd < 0) {
                    ++failed;
                    continue;
                }
                SSL* ssl = SSL_new(ctx);
                SSL_set_fd(ssl, fd);
                char c = 'x';
                bool ok = SSL_connect(ssl) == 1 && SSL_write(ssl, &c, 1) == 1 &&
                          SSL_read(ssl, &c, 1) == 1;
                if (ok) SSL_shutdown(ssl);
                ERR_clear_error();
                SSL_free(ssl);
                ::close(fd);
                ++(ok ? done : failed);
            }
        });
    }
    auto start = Clock::now();
    for (std::thread& t : pool) t.join();
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%.0f\n", static_cast<double>(done) / secs);
    if (failed > 0) std::fprintf(stderr, "tls_load: %ld failed connections\n", failed.load());
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::string mode = argc > 1 ? argv[1] : "";
    if ((mode == "sink" || mode == "echo") && argc == 3) serve(std::atoi(argv[2]), mode == "echo");
    if (mode == "bulk" && argc == 4) {
        bulk(std::atoi(argv[2]), std::atof(argv[3]));
        return 0;
    }
    if (mode == "connect" && argc == 5) {
        connections(std::atoi(argv[2]), std::atof(argv[3]), std::atoi(argv[4]));
        return 0;
    }
    std::fprintf(stderr,
                 "usage: tls_load sink|echo PORT | bulk PORT SECONDS | connect PORT SECONDS N\n");
    return 2;
}
