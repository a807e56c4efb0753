/*
 * Drives dialBackend against loopback listeners to check that a failed dial's error names the
 * failing step (connect or socket) with the system's reason, and that a PROXY header passed to the
 * dial reaches the backend ahead of any relayed bytes. dialNow runs each dial to completion on the
 * test's one context.
 */
#include "tunnel/dial.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>

#include "no_descriptors.h"

namespace fg {
namespace {

// CTX is made beforehand: a context needs descriptors of its own.
Result<StreamPtr> dialNow(const TunnelPlan& plan, asio::io_context& ctx,
                          const std::string& proxyHeader = "") {
    // A context that ran out of work stays stopped, so without this the second and later calls on
    // the same context would run nothing and report that the dial did not finish.
    ctx.restart();
    std::optional<Result<StreamPtr>> got;
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> { got = co_await dialBackend(plan, ctx, proxyHeader); },
        asio::detached);
    // Bounded so a hanging dial becomes an error instead of stalling the test.
    ctx.run_for(std::chrono::seconds(5));
    if (!got) return std::unexpected(Error{"the dial did not finish"});
    return std::move(*got);
}

TEST(DialBackend, ErrorsNameTheStepThatFailedWithTheSystemsReason) {
    asio::io_context ctx;
    asio::ip::tcp::acceptor listening(ctx, {asio::ip::address_v4::loopback(), 0});
    asio::ip::tcp::acceptor closed(ctx, {asio::ip::address_v4::loopback(), 0});
    std::string closedAddress = "127.0.0.1:" + std::to_string(closed.local_endpoint().port());
    std::string address = "127.0.0.1:" + std::to_string(listening.local_endpoint().port());

    Tunnel tunnel;
    tunnel.Connect.Addr = "127.0.0.1";
    tunnel.Connect.Port = closed.local_endpoint().port();
    auto made = makePlan(tunnel, tunnelPolicy(tunnel), Reporter(true), plainEnds());
    TunnelPlan plan = *made;
    // The port was bound when the plan was made; closing it now leaves nothing listening, so the
    // connect is refused.
    closed.close();
    auto refused = dialNow(plan, ctx);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "dial tcp " + closedAddress + ": connect: connection refused");

    plan.backendAddress = address;
    {
        // Every descriptor is taken, so the dial fails at the socket step before any connect is
        // tried.
        NoDescriptorsLeft exhausted;
        auto noSocket = dialNow(plan, ctx);
        ASSERT_FALSE(noSocket);
        EXPECT_EQ(noSocket.error().text, "dial tcp " + address + ": socket: too many open files");
    }
    EXPECT_TRUE(dialNow(plan, ctx).has_value());  // and back to normal
}

TEST(DialBackend, APROXYHeaderIsTheFirstThingTheBackendReads) {
    asio::io_context ctx;
    asio::ip::tcp::acceptor listening(ctx, {asio::ip::address_v4::loopback(), 0});
    Tunnel tunnel;
    tunnel.Connect.Addr = "127.0.0.1";
    tunnel.Connect.Port = listening.local_endpoint().port();
    auto plan = makePlan(tunnel, tunnelPolicy(tunnel), Reporter(true), plainEnds());
    const std::string header = "PROXY TCP4 192.0.2.1 198.51.100.7 56324 443\r\n";

    auto dialled = dialNow(*plan, ctx, header);
    ASSERT_TRUE(dialled) << dialled.error().text;
    const std::string data = "first bytes";
    Io wrote = (*dialled)->writeSome(data);
    ASSERT_EQ(wrote.bytes, data.size());
    (*dialled)->close();

    asio::ip::tcp::socket backend = listening.accept();
    std::string got;
    std::error_code ec;
    // The close above ends the stream, so this returns everything the backend received, in order.
    asio::read(backend, asio::dynamic_buffer(got), ec);  // to the end of the stream
    EXPECT_EQ(got, header + data);
}

}  // namespace
}  // namespace fg
