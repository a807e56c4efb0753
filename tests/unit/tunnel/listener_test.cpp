// The accept path of a running tunnel, over loopback: every worker accepts on the tunnel's one
// listening socket (a busy worker leaves new clients to the others), the descriptor budget they
// share, a failed accept's warning, count and retry, the options accepted connections start
// with, and a stop with clients still queued in the backlog.
#include "tunnel/listener.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "common/unique_fd.h"
#include "metrics/registry.h"
#include "no_descriptors.h"

namespace fg {
namespace {

using namespace std::chrono_literals;
using asio::experimental::as_tuple;
using asio::ip::tcp;

constexpr size_t kWorkers = 2;
constexpr auto kWait = 10s;  // the most any one step below waits

template <class Done>
bool waitFor(Done done) {
    for (auto until = std::chrono::steady_clock::now() + kWait; !done();) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

uint16_t portOf(int fd, bool peer) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len)
                  : ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return rc == 0 && a.sin_family == AF_INET ? ntohs(a.sin_port) : 0;
}

uint16_t freePort() {
    asio::io_context ctx;
    tcp::acceptor probe(ctx, {asio::ip::address_v4::loopback(), 0});
    return probe.local_endpoint().port();
}

// Returns once CTX's thread has run everything queued on it before now: the first step of a
// loop spawned there (a speculative accept, which holds a descriptor number while it runs even
// when it finds no client) is over, and the thread waits in its reactor.
void waitIdle(asio::io_context& ctx) {
    auto reached = std::make_shared<std::promise<void>>();
    std::future<void> done = reached->get_future();
    asio::post(ctx, [reached] { reached->set_value(); });
    done.wait_for(kWait);
}

// A blocking loopback client; its socket is made at once, the connection when asked, and every
// read gives up after kWait.
class Client {
public:
    Client() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) { readLimit(kWait); }
    explicit Client(uint16_t port) : Client() { connect(port); }

    bool connect(uint16_t port) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    bool send(const std::string& text) {
        return ::send(fd_.get(), text.data(), text.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(text.size());
    }
    // True when exactly TEXT arrives.
    bool receives(const std::string& text) {
        std::string got(text.size(), '\0');
        size_t have = 0;
        while (have < got.size()) {
            ssize_t n = ::recv(fd_.get(), got.data() + have, got.size() - have, 0);
            if (n <= 0) return false;
            have += static_cast<size_t>(n);
        }
        return got == text;
    }
    bool echoes(const std::string& text) { return send(text) && receives(text); }
    // True when nothing arrives within FOR.
    bool quietFor(std::chrono::milliseconds span) {
        readLimit(span);
        char c;
        ssize_t n = ::recv(fd_.get(), &c, 1, 0);
        bool quiet = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        readLimit(kWait);
        return quiet;
    }
    // True when the far side closes or resets the connection (not when the wait runs out).
    bool ended() {
        char c;
        ssize_t n = ::recv(fd_.get(), &c, 1, 0);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    uint16_t localPort() const { return portOf(fd_.get(), false); }

private:
    void readLimit(std::chrono::milliseconds span) {
        timeval tv{static_cast<time_t>(span.count() / 1000),
                   static_cast<suseconds_t>(span.count() % 1000 * 1000)};
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }

    UniqueFd fd_;
};

// The backend: echoes every connection on a thread of its own. A failed accept (its thread may
// first try while a test has every descriptor taken) is tried again a moment later.
class EchoBackend {
public:
    EchoBackend() : acceptor_(ctx_, {asio::ip::address_v4::loopback(), 0}) {
        asio::co_spawn(ctx_, acceptAll(), asio::detached);
        thread_ = std::thread([this] { ctx_.run_for(std::chrono::minutes(2)); });
        waitIdle(ctx_);
    }
    ~EchoBackend() {
        ctx_.stop();
        thread_.join();
    }
    uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    asio::awaitable<void> acceptAll() {
        asio::steady_timer pause(ctx_);
        for (;;) {
            auto [ec, s] = co_await acceptor_.async_accept(as_tuple(asio::use_awaitable));
            if (ec) {
                pause.expires_after(5ms);
                co_await pause.async_wait(as_tuple(asio::use_awaitable));
                continue;
            }
            asio::co_spawn(ctx_, echo(std::move(s)), asio::detached);
        }
    }
    static asio::awaitable<void> echo(tcp::socket s) {
        char buf[4096];
        for (;;) {
            size_t n = co_await s.async_read_some(asio::buffer(buf), asio::use_awaitable);
            co_await asio::async_write(s, asio::buffer(buf, n), asio::use_awaitable);
        }
    }

    asio::io_context ctx_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

// Keeps WORKER's thread busy until destroyed, as a relay that never yields would: at most three
// times kWait, longer than a client waits for an answer.
class Busy {
public:
    explicit Busy(Worker& worker) {
        std::promise<void> running;
        std::future<void> started = running.get_future();
        asio::post(worker.context(),
                   [running = std::move(running), released = released_]() mutable {
                       running.set_value();
                       released.wait_for(3 * kWait);
                   });
        started.wait_for(kWait);
    }
    ~Busy() { release_.set_value(); }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
};

// Standard error written to a temporary file while it lives.
class CapturedStderr {
public:
    CapturedStderr() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
        ::dup2(::fileno(file_), STDERR_FILENO);
    }
    ~CapturedStderr() {
        ::dup2(saved_.get(), STDERR_FILENO);
        std::fclose(file_);
    }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;

    std::string text() const {
        std::string out(4096, '\0');
        ssize_t n = ::pread(::fileno(file_), out.data(), out.size(), 0);
        out.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return out;
    }

private:
    std::FILE* file_;
    UniqueFd saved_;
};

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// One plain tunnel 127.0.0.1:<free port> -> the echo backend, started as the service starts it
// (initTunnel on a main context), served by kWorkers workers sharing a budget of RELAYS.
class Rig {
public:
    explicit Rig(size_t relays) : budget(relays), workers(std::in_place, kWorkers) {
        tunnel_.Listen.Addr = "127.0.0.1";
        tunnel_.Listen.Port = port;
        tunnel_.Connect.Addr = "127.0.0.1";
        tunnel_.Connect.Port = backend_.port();
        asio::io_context main;
        const TunnelHooks hooks{[this](bool listening) { settled = listening; },
                                [this](const Fatal&) { settled = false; }};
        asio::co_spawn(main,
                       initTunnel(tunnel_, *workers, budget, Reporter(true), hooks,
                                  metrics::TunnelMeters(registry_, 0)),
                       asio::detached);
        main.run_for(kWait);  // returns once the tunnel has spawned its accept loops
        // Then until they run, so a test that takes every descriptor finds them waiting.
        for (size_t i = 0; i < kWorkers; ++i) waitIdle((*workers)[i].context());
    }
    ~Rig() { workers.reset(); }  // before the registry and the budget they count into
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    std::string name() const { return tunnel_.name(); }
    metrics::TunnelTotals totals() const { return registry_.totals().front(); }

    const uint16_t port = freePort();
    std::optional<bool> settled;
    DescriptorBudget budget;
    std::optional<WorkerPool> workers;  // reset() stops them, as the process's end would

private:
    EchoBackend backend_;
    Tunnel tunnel_;
    metrics::Registry registry_{{"t"}, kWorkers};
};

TEST(AcceptLoop, AWorkerBusyWithARelayLeavesNewClientsToTheOthers) {
    Rig rig(64);
    ASSERT_EQ(rig.settled, true);
    for (size_t busy = 0; busy < kWorkers; ++busy) {
        Busy blocked((*rig.workers)[busy]);
        for (int i = 0; i < 4; ++i) {
            Client client(rig.port);
            EXPECT_TRUE(client.echoes("client " + std::to_string(i))) << "worker " << busy;
        }
    }
    EXPECT_EQ(rig.totals().accepted, kWorkers * 4);
    EXPECT_EQ(rig.totals().acceptFailures, 0u);
}

// One relay slot for two workers: the second client stays in the backlog until the first
// relay has closed, then is served by whichever worker takes the slot.
TEST(AcceptLoop, WorkersShareOneBudgetAndQueuedClientsWaitForASlot) {
    Rig rig(1);
    ASSERT_EQ(rig.settled, true);
    std::optional<Client> first(std::in_place, rig.port);
    ASSERT_TRUE(first->echoes("first"));
    Client second(rig.port);
    ASSERT_TRUE(second.send("second"));
    EXPECT_TRUE(second.quietFor(300ms));
    EXPECT_EQ(rig.budget.free(), 0u);
    EXPECT_EQ(rig.totals().accepted, 1u);
    first.reset();
    EXPECT_TRUE(second.receives("second"));
    EXPECT_EQ(rig.totals().accepted, 2u);
}

// A failed accept on one worker (out of descriptors) is warned and counted each time, its
// loop pauses and tries again, and the client it could not take is served once descriptors
// are free; the other worker, busy throughout, takes no part.
TEST(AcceptLoop, AFailedAcceptIsWarnedCountedAndRetriedByTheWorkerThatFailed) {
    Rig rig(64);
    ASSERT_EQ(rig.settled, true);
    Busy other((*rig.workers)[1]);
    CapturedStderr err;
    Client client;
    {
        NoDescriptorsLeft exhausted;
        ASSERT_TRUE(client.connect(rig.port));
        EXPECT_TRUE(waitFor([&] { return rig.totals().acceptFailures >= 3; }));
    }
    EXPECT_TRUE(client.echoes("after"));
    const std::string warned = err.text();
    const std::string line =
        "WARNING: Failed to build connect from client: " + rig.name() + ".\n";
    EXPECT_EQ(occurrences(warned, line), rig.totals().acceptFailures) << warned;
    EXPECT_NE(warned.find("accept tcp 127.0.0.1:" + std::to_string(rig.port) +
                          ": too many open files"),
              std::string::npos)
        << warned;
    EXPECT_EQ(rig.totals().accepted, 1u);
}

// Found among this process's descriptors: the accepted end of CLIENT's connection to PORT.
int acceptedEnd(uint16_t port, const Client& client) {
    for (int fd = 0; fd < 4096; ++fd) {
        if (portOf(fd, false) == port && portOf(fd, true) == client.localPort()) return fd;
    }
    return -1;
}

TEST(AcceptLoop, AcceptedConnectionsStartWithTheRelaysOptions) {
    Rig rig(64);
    ASSERT_EQ(rig.settled, true);
    Client client(rig.port);
    ASSERT_TRUE(client.echoes("x"));
    int accepted = acceptedEnd(rig.port, client);
    ASSERT_GE(accepted, 0);
    struct Case {
        const char* name;
        int level, option, want;
    };
    const Case cases[] = {
        {"TCP_NODELAY", IPPROTO_TCP, TCP_NODELAY, 1},
        {"SO_KEEPALIVE", SOL_SOCKET, SO_KEEPALIVE, 1},
        {"TCP_KEEPIDLE", IPPROTO_TCP, TCP_KEEPIDLE, 15},
        {"TCP_KEEPINTVL", IPPROTO_TCP, TCP_KEEPINTVL, 15},
    };
    for (const Case& c : cases) {
        int value = -1;
        socklen_t len = sizeof value;
        ASSERT_EQ(::getsockopt(accepted, c.level, c.option, &value, &len), 0) << c.name;
        EXPECT_EQ(value, c.want) << c.name;
    }
}

// Stopping the workers while a relay runs and clients wait in the backlog for its slot: every
// connection ends (none left hanging on a listening duplicate that outlived its worker), every
// slot is given back, and the port no longer takes connections.
TEST(AcceptLoop, StoppingWithClientsQueuedEndsEveryConnection) {
    Rig rig(1);
    ASSERT_EQ(rig.settled, true);
    Client served(rig.port);
    ASSERT_TRUE(served.echoes("served"));
    std::vector<Client> queued(3);
    for (Client& q : queued) ASSERT_TRUE(q.connect(rig.port) && q.send("queued"));
    EXPECT_TRUE(queued.back().quietFor(100ms));

    rig.workers.reset();
    EXPECT_TRUE(served.ended());
    for (Client& q : queued) EXPECT_TRUE(q.ended());
    EXPECT_EQ(rig.budget.free(), 1u);
    EXPECT_FALSE(Client().connect(rig.port));
}

}  // namespace
}  // namespace fg
