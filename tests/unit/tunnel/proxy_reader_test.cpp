// Taking a PROXY header off a real loopback connection: headers split over many segments, a
// header with data behind it in one segment (the data stays in the socket), refusals that read
// nothing, clients that leave before the header ends, and a caller's deadline.
#include "tunnel/proxy_reader.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "loopback_pair.h"

namespace fg {
namespace {

using namespace std::chrono_literals;
using asio::ip::make_address;
using asio::ip::tcp;

// Upper bound for finish(): a reader that never answers fails the test after this long instead of
// hanging it.
constexpr auto kBound = 10s;  // no wait in these tests runs longer

// Both endpoints are IPv4, so writeProxyV1 gives a TCP4 line; the deadline test sends that same
// line by hand.
const ProxyAddresses kClient{tcp::endpoint(make_address("203.0.113.9"), 40000),
                             tcp::endpoint(make_address("127.0.0.1"), 8443)};

class ProxyReaderTest : public ::testing::Test {
protected:
    // Also called at the start of each table case, replacing both sockets with a fresh connected
    // pair so no bytes or end of stream carry over.
    void SetUp() override { std::tie(server, client) = connectedPair(ctx); }

    // outcome stays empty until the reader answers, which is how tests tell a pending read from a
    // finished one. The coroutine is only queued here; settle() or finish() must drive the
    // context.
    void start() {
        asio::co_spawn(
            ctx, [this]() -> asio::awaitable<void> { outcome = co_await readProxyHeader(server); },
            asio::detached);
    }
    void send(const std::string& bytes) { asio::write(client, asio::buffer(bytes)); }
    // Gives the reader time to look at what has arrived.
    void settle() {
        // restart is needed because run_for returns at once on a context that stopped after
        // running out of work.
        ctx.restart();
        ctx.run_for(10ms);
    }
    // Runs until the reader has answered, within the bound.
    void finish() {
        ctx.restart();
        // run_for returns early once no work is left, so a reader that answers ends this well
        // before kBound.
        ctx.run_for(kBound);
    }
    // Everything the client sent that is still queued on the server's end, after the client has
    // ended its stream.
    std::string leftInSocket() {
        // Ending the client's stream makes the last read_some fail with end of file, which stops
        // the loop; without it the blocking read would never return.
        client.shutdown(asio::socket_base::shutdown_send);
        std::string got;
        char buf[4096];
        for (int i = 0; i < 1000; ++i) {
            size_t n = server.read_some(asio::buffer(buf), ec);
            got.append(buf, n);
            if (ec) break;
        }
        return got;
    }

    asio::io_context ctx;
    TcpSocket server{ctx}, client{ctx};
    // Empty until the reader finishes, then either the header or an error whose text the tests
    // print.
    std::optional<Result<ProxyHeader>> outcome;
    std::error_code ec;
};

TEST_F(ProxyReaderTest, TakesAHeaderSplitOverManySegmentsAndNothingAfterIt) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
    };
    const std::string v1 = writeProxyV1(kClient), v2 = writeProxyV2(kClient);
    std::vector<std::string> v1Bytes;
    for (char c : v1) v1Bytes.emplace_back(1, c);
    const Case cases[] = {
        {"v1 byte by byte", v1Bytes},
        {"v2 in three", {v2.substr(0, 5), v2.substr(5, 11), v2.substr(16)}},
        {"v2 head, then the block", {v2.substr(0, 16), v2.substr(16)}},
    };
    for (const Case& c : cases) {
        SetUp();
        outcome.reset();
        start();
        for (const std::string& piece : c.pieces) {
            // Checked before every piece, including the first, so an answer after any piece but
            // the last fails the case.
            ASSERT_FALSE(outcome) << c.name;  // never an answer before the last byte
            send(piece);
            settle();
        }
        finish();
        ASSERT_TRUE(outcome) << c.name;
        ASSERT_TRUE(*outcome) << c.name << ": " << outcome->error().text;
        EXPECT_EQ((*outcome)->addresses, kClient) << c.name;
        // Sent after the answer, so leftInSocket must return exactly these bytes; any header byte
        // left unread would show up in front of them.
        send("after the header");
        EXPECT_EQ(leftInSocket(), "after the header") << c.name;
    }
}

TEST_F(ProxyReaderTest, LeavesDataThatCameInTheHeadersSegmentInTheSocket) {
    const std::string data = "\x16\x03\x01 client hello, or the first request";
    for (const std::string& header : {writeProxyV1(kClient), writeProxyV2(kClient)}) {
        SetUp();
        outcome.reset();
        // Sent before start(), so header and data are queued together before the reader's first
        // look; it must take header.size() bytes and leave the rest byte for byte.
        send(header + data);
        start();
        finish();
        ASSERT_TRUE(outcome && *outcome);
        EXPECT_EQ((*outcome)->length, header.size());
        EXPECT_EQ((*outcome)->addresses, kClient);
        EXPECT_EQ(leftInSocket(), data);
    }
}

TEST_F(ProxyReaderTest, RefusesWhatCannotBeAHeaderWithoutReadingIt) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The first 14 bytes of a real v2 header and a length of 0x0801 (2049), one over the 2048 cap
    // that the parser refuses at byte 16.
    std::string v2TooLong = writeProxyV2(kClient).substr(0, 14) + "\x08\x01";
    // All refused bytes must still be queued afterwards. "bad port" is refused only once its CRLF
    // arrives, and the DATA behind it stays too.
    const Case cases[] = {
        {"http request", "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"over-long line", "PROXY UNKNOWN " + std::string(200, 'x')},
        {"v2 length over the cap", v2TooLong + std::string(100, 'a')},
        {"bad port", "PROXY TCP4 1.2.3.4 5.6.7.8 65536 1\r\nDATA"},
    };
    for (const Case& c : cases) {
        SetUp();
        outcome.reset();
        start();
        send(c.bytes);  // the client keeps its connection open: the answer cannot wait for it
        finish();
        ASSERT_TRUE(outcome) << c.name;
        EXPECT_FALSE(*outcome) << c.name;
        EXPECT_EQ(leftInSocket(), c.bytes) << c.name;
    }
}

TEST_F(ProxyReaderTest, FailsWhenTheClientLeavesBeforeTheHeaderEnds) {
    struct Case {
        const char* name;
        std::string sent;
        // endsBeforeTheReaderLooks queues the end of stream before the reader starts; resets
        // aborts with a reset instead of a clean end.
        bool endsBeforeTheReaderLooks;
        bool resets;
    };
    const std::string part = writeProxyV1(kClient).substr(0, 20);
    const Case cases[] = {
        {"nothing sent", "", false, false},
        {"part, end seen at once", part, true, false},
        {"part, end comes later", part, false, false},
        {"part of v2, end seen at once", writeProxyV2(kClient).substr(0, 20), true, false},
        {"part, then a reset", part, false, true},
    };
    for (const Case& c : cases) {
        SetUp();
        outcome.reset();
        if (!c.sent.empty()) send(c.sent);
        if (c.endsBeforeTheReaderLooks) client.shutdown(asio::socket_base::shutdown_send);
        start();
        settle();
        if (!c.endsBeforeTheReaderLooks) {
            ASSERT_FALSE(outcome) << c.name;  // still waiting while the client is there
        }
        if (c.resets) {
            // Linger on with a zero timeout makes close() send a reset rather than a clean end of
            // stream.
            client.set_option(asio::socket_base::linger(true, 0));
            client.close();
        } else if (!c.endsBeforeTheReaderLooks) {
            client.shutdown(asio::socket_base::shutdown_send);
        }
        finish();
        ASSERT_TRUE(outcome) << c.name;
        EXPECT_FALSE(*outcome) << c.name;
    }
}

TEST_F(ProxyReaderTest, TheCallersDeadlineEndsTheWaitAndLeavesTheSocketUsable) {
    using namespace asio::experimental::awaitable_operators;
    // Which side of the race finished first: 0 for the reader, 1 for the timer.
    std::optional<size_t> first;
    asio::co_spawn(
        ctx,
        [this, &first]() -> asio::awaitable<void> {
            asio::steady_timer deadline(ctx, 50ms);
            auto raced =
                co_await (readProxyHeader(server) ||
                          deadline.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
            first = raced.index();
        },
        asio::detached);
    send("PROXY TCP4 ");  // a header that never ends
    finish();
    ASSERT_EQ(first, 1u);
    ASSERT_TRUE(server.is_open());
    // The rest of the line begun earlier. A fresh reader must find the whole line from "PROXY TCP4
    // " on, so the cancelled reader consumed none of it.
    send("203.0.113.9 127.0.0.1 40000 8443\r\nrest");
    start();
    finish();
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ((*outcome)->addresses, kClient);
    EXPECT_EQ(leftInSocket(), "rest");
}

}  // namespace
}  // namespace fg
