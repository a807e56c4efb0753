// The metrics endpoint over loopback: answers by path and method, oversized and slow heads,
// requests with bodies, more clients than scrape slots, and a port already taken.
#include "metrics/endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>

#include "common/unique_fd.h"

namespace fg::metrics {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A blocking loopback client; every wait is bounded.
class Client {
public:
    explicit Client(unsigned short port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = fd_ && ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    bool connected() const { return connected_; }

    bool send(std::string_view data) {
        while (!data.empty()) {
            ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    // True when a byte (or the end) is there to read within WAIT.
    bool readable(std::chrono::milliseconds wait) {
        pollfd p{fd_.get(), POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(wait.count())) == 1;
    }

    // Everything up to the server's close, or what came before WAIT ran out.
    std::string readAll(std::chrono::milliseconds wait = 5000ms) {
        std::string out;
        auto deadline = Clock::now() + wait;
        char buf[4096];
        while (Clock::now() < deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (!readable(std::max(left, 1ms))) break;
            ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }

    void close() { fd_.reset(); }

private:
    UniqueFd fd_;
    bool connected_ = false;
};

std::string statusLine(const std::string& response) {
    return response.substr(0, response.find("\r\n"));
}

const std::string kGet = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

class Endpoint : public ::testing::Test {
protected:
    ~Endpoint() override {
        guard_.reset();
        context_.stop();
        if (thread_.joinable()) thread_.join();
    }

    // Starts an endpoint on 127.0.0.1 (a port the system picks) and the context's thread.
    unsigned short start(EndpointLimits limits = {}) {
        auto at = startEndpoint(context_, {asio::ip::address_v4::loopback(), 0},
                                [this] {
                                    ++scrapes;
                                    return std::string("ferrygate_test 1\n");
                                },
                                limits);
        EXPECT_TRUE(at) << (at ? "" : at.error().text);
        if (!at) return 0;
        thread_ = std::thread([this] { context_.run(); });
        return at->port();
    }

    std::string exchange(unsigned short port, std::string_view request) {
        Client c(port);
        EXPECT_TRUE(c.connected());
        c.send(request);
        return c.readAll();
    }

    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_{context_.get_executor()};
    std::thread thread_;
    std::atomic<int> scrapes{0};
};

TEST_F(Endpoint, AnswersByPathAndMethod) {
    unsigned short port = start();
    struct Case {
        std::string request;
        const char* status;
    };
    const Case cases[] = {
        {kGet, "HTTP/1.1 200 OK"},
        {"GET /other HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"DELETE /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"nonsense\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        // a body sent with the head is drained, so the answer is not lost to a reset
        {"POST /metrics HTTP/1.1\r\nContent-Length: 60000\r\n\r\n" + std::string(60000, 'b'),
         "HTTP/1.1 405 Method Not Allowed"},
    };
    for (const Case& c : cases) EXPECT_EQ(statusLine(exchange(port, c.request)), c.status);
    std::string ok = exchange(port, kGet);
    EXPECT_NE(ok.find("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"),
              std::string::npos);
    EXPECT_NE(ok.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_TRUE(ok.ends_with("\r\n\r\nferrygate_test 1\n")) << ok;
    EXPECT_EQ(scrapes.load(), 2);
}

TEST_F(Endpoint, OversizedHeadGets431) {
    unsigned short port = start();
    std::string head = "GET /metrics HTTP/1.1\r\nX-Filler: " + std::string(9000, 'a');
    EXPECT_EQ(statusLine(exchange(port, head)), "HTTP/1.1 431 Request Header Fields Too Large");
    // A head of just under the limit is still served.
    std::string fits = "GET /metrics HTTP/1.1\r\nX-Filler: ";
    fits += std::string(8 * 1024 - fits.size() - 4, 'a') + "\r\n\r\n";
    ASSERT_EQ(fits.size(), 8u * 1024);
    EXPECT_EQ(statusLine(exchange(port, fits)), "HTTP/1.1 200 OK");
    EXPECT_EQ(scrapes.load(), 1);
}

TEST_F(Endpoint, SlowHeadTimesOutWith408) {
    EndpointLimits limits;
    limits.timeout = 300ms;
    unsigned short port = start(limits);
    Client c(port);
    ASSERT_TRUE(c.connected());
    auto began = Clock::now();
    c.send("GET /metrics HTTP/1.1\r\n");  // the blank line never comes
    std::string r = c.readAll(5000ms);
    auto took = Clock::now() - began;
    EXPECT_EQ(statusLine(r), "HTTP/1.1 408 Request Timeout");
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 4s);
    EXPECT_EQ(scrapes.load(), 0);
}

TEST_F(Endpoint, SeventeenthClientWaitsForAFreeSlotAndIsThenServed) {
    EndpointLimits limits;
    limits.timeout = 20s;  // the silent clients hold their slots for the whole test
    unsigned short port = start(limits);
    std::vector<std::unique_ptr<Client>> silent;
    for (int i = 0; i < 16; ++i) {
        silent.push_back(std::make_unique<Client>(port));
        ASSERT_TRUE(silent.back()->connected());
        silent.back()->send("GET /metrics HTTP/1.1\r\n");
    }
    Client waiting(port);  // completes in the backlog
    ASSERT_TRUE(waiting.connected());
    waiting.send(kGet);
    EXPECT_FALSE(waiting.readable(400ms)) << "served beyond the limit of 16";
    silent.front()->close();  // one slot comes free
    EXPECT_EQ(statusLine(waiting.readAll(5000ms)), "HTTP/1.1 200 OK");
    silent.clear();

    // Once the silent clients are gone, a crowd larger than the limit is served whole.
    std::vector<std::unique_ptr<Client>> crowd;
    for (int i = 0; i < 40; ++i) {
        crowd.push_back(std::make_unique<Client>(port));
        ASSERT_TRUE(crowd.back()->connected());
        crowd.back()->send(kGet);
    }
    // They keep their connections open after the answer, as a careless client would: each slot
    // comes free when its linger time is up.
    for (auto& c : crowd) EXPECT_EQ(statusLine(c->readAll(5000ms)), "HTTP/1.1 200 OK");
    EXPECT_EQ(scrapes.load(), 41);
}

TEST_F(Endpoint, PortInUseIsAnErrorValue) {
    unsigned short port = start();
    asio::io_context other;
    auto second = startEndpoint(other, {asio::ip::address_v4::loopback(), port},
                                [] { return std::string(); });
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text, "listen tcp 127.0.0.1:" + std::to_string(port) +
                                       ": bind: address already in use");
    EXPECT_EQ(statusLine(exchange(port, kGet)), "HTTP/1.1 200 OK");  // the first still serves
}

}  // namespace
}  // namespace fg::metrics
