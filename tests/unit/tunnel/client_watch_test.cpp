// clientLeft over real loopback connections: what the client does while its backend is being
// dialled, and whether that counts as leaving.
#include "tunnel/client_watch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <functional>

#include "tunnel/tcp_stream.h"
#include "tunnel/time_limit.h"

namespace fg {
namespace {

using asio::ip::tcp;

// Linger on with a zero timeout makes close() send a reset instead of an orderly end.
void resetSocket(tcp::socket& s) {
    s.set_option(asio::socket_base::linger(true, 0));
    s.close();
}

// Per the cases: an end with no input or a reset at any time counts as leaving, while a half-close
// after a request, quiet waiting or urgent data do not.
TEST(ClientLeft, OnlyAnEndBeforeAnyInputOrAResetCountsAsLeaving) {
    struct Case {
        const char* name;
        std::function<void(tcp::socket&)> client;
        bool left;
        // Done once the watch has begun (after it has seen any input).
        std::function<void(tcp::socket&)> later = [](tcp::socket&) {};
    };
    auto sendUrgent = [](tcp::socket& s) {
        // The out-of-band byte checks that urgent data alone is not taken for leaving.
        s.send(asio::buffer("!", 1), tcp::socket::message_out_of_band);
    };
    const std::vector<Case> cases = {
        {"closes without a word", [](tcp::socket& s) { s.close(); }, true},
        {"resets", [](tcp::socket& s) { resetSocket(s); }, true},
        {"sends a request, then resets",
         [](tcp::socket& s) {
             asio::write(s, asio::buffer("GET /", 5));
             resetSocket(s);
         },
         true},
        {"sends a request, then half-closes",
         [](tcp::socket& s) {
             asio::write(s, asio::buffer("GET /", 5));
             s.shutdown(tcp::socket::shutdown_send);
         },
         false},
        {"stays, quiet", [](tcp::socket&) {}, false},
        {"sends a request, then resets while watched",
         [](tcp::socket& s) { asio::write(s, asio::buffer("GET /", 5)); }, true, resetSocket},
        {"sends a request and urgent data, then resets while watched",
         [&](tcp::socket& s) {
             asio::write(s, asio::buffer("GET /", 5));
             sendUrgent(s);
         },
         true, resetSocket},
        {"sends a request and urgent data, and stays",
         [&](tcp::socket& s) {
             asio::write(s, asio::buffer("GET /", 5));
             sendUrgent(s);
         },
         false},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh context and loopback pair, so no socket state carries over
        // between cases.
        asio::io_context ctx;
        tcp::acceptor acceptor(ctx, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        tcp::socket client(ctx);
        client.connect(acceptor.local_endpoint());
        TcpSocket accepted(ctx);
        acceptor.accept(accepted);
        TcpStream stream(std::move(accepted));
        c.client(client);
        // At half a check interval the watch has started, so the later action happens while
        // clientLeft is waiting.
        asio::steady_timer later(ctx, kLeftCheckInterval / 2);
        later.async_wait([&](std::error_code) { c.later(client); });

        std::optional<bool> left;
        asio::co_spawn(
            ctx,
            [&]() -> asio::awaitable<void> {
                auto watched = [&]() -> asio::awaitable<bool> {
                    co_await clientLeft(stream);
                    co_return true;
                };
                // Long enough for several of the periodic looks after input.
                auto deadline = std::chrono::steady_clock::now() + 5 * kLeftCheckInterval;
                // withinLimit gives an empty result when the deadline passes first, and
                // value_or(false) turns that into "did not leave".
                left = (co_await withinLimit(watched(), deadline)).value_or(false);
            },
            asio::detached);
        // run_for bounds the whole case even if the coroutine never finishes.
        ctx.run_for(std::chrono::seconds(5));
        ASSERT_TRUE(left.has_value()) << c.name;
        EXPECT_EQ(*left, c.left) << c.name;
        // What the client sent is still there for the relay.
        if (std::string(c.name).find("half-closes") != std::string::npos) {
            char buf[8];
            // The five request bytes must still be unread after the watch; MSG_DONTWAIT keeps this
            // check from blocking if they are gone.
            EXPECT_EQ(::recv(stream.socket().native_handle(), buf, sizeof buf, MSG_DONTWAIT), 5);
        }
    }
}

}  // namespace
}  // namespace fg
