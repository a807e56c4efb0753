// TLSStream over real loopback TCP connections, both ends driven on one io_context: the
// handshake, half-close by close-notify, when close() sends close-notify, the reason of a failed
// handshake, a copy direction reading TLS through small socket buffers, and the sizes of the
// records a writer puts on the wire.
#include "tunnel/tls_stream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "loopback_pair.h"
#include "tls_test_support.h"
#include "tunnel/copy.h"
#include "tunnel/tcp_stream.h"

namespace fg {
namespace {

using namespace testing_tls;

constexpr auto kBound = std::chrono::seconds(20);  // no test runs longer than this

std::unique_ptr<TLSStream> tlsEnd(TcpSocket socket, SSL_CTX* sslCtx, bool server,
                                  bool dynamicRecordSizing = true) {
    SslPtr ssl(SSL_new(sslCtx));
    if (server) {
        SSL_set_accept_state(ssl.get());
    } else {
        SSL_set_connect_state(ssl.get());
    }
    return std::make_unique<TLSStream>(std::move(socket), std::move(ssl), dynamicRecordSizing);
}

// Reads until the end of the stream: the data, and "<error>" appended when it ended in an error.
asio::awaitable<std::string> readToEnd(Stream& s) {
    std::string got;
    char buf[4096];
    for (;;) {
        Io io = s.readSome(buf);
        got.append(buf, io.bytes);
        if (io.eof) co_return got;
        if (io.error) co_return got + "<error>";
        if (io.bytes == 0 && co_await s.wait(io.want)) co_return got + "<error>";
    }
}

asio::awaitable<bool> writeAll(Stream& s, std::string data) {
    size_t done = 0;
    while (done < data.size()) {
        Io io = s.writeSome({data.data() + done, data.size() - done});
        if (io.error) co_return false;
        done += io.bytes;
        if (io.bytes == 0 && co_await s.wait(io.want)) co_return false;
    }
    co_return true;
}

template <class T>
void spawn(asio::io_context& ctx, asio::awaitable<T> work, std::optional<T>& result) {
    asio::co_spawn(ctx, std::move(work), [&result](std::exception_ptr e, T value) {
        if (!e) result = std::move(value);
    });
}

// Runs CTX until it has nothing left to do, within the bound.
void runAll(asio::io_context& ctx) {
    ctx.restart();
    ctx.run_for(kBound);
}

class TlsStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::signal(SIGPIPE, SIG_IGN);  // writes to closed peers are error values here
        serverCtx = plainCtx(true, &pki().server);  // library defaults: the stream sets its modes
        clientCtx = plainCtx(false);
    }

    // A connected client and server after both handshakes ran; gives their outcomes.
    std::pair<std::optional<std::error_code>, std::optional<std::error_code>> handshakes(
        bool dynamicRecordSizing = true) {
        auto [a, b] = connectedPair(ctx);
        server = tlsEnd(std::move(a), serverCtx.get(), true, dynamicRecordSizing);
        client = tlsEnd(std::move(b), clientCtx.get(), false);
        std::optional<std::error_code> s, c;
        spawn(ctx, server->handshake(), s);
        spawn(ctx, client->handshake(), c);
        runAll(ctx);
        return {s, c};
    }

    // A connected client and server, handshakes done.
    void connect(bool dynamicRecordSizing = true) {
        auto [s, c] = handshakes(dynamicRecordSizing);
        ASSERT_EQ(s, std::error_code{}) << server->errorText();
        ASSERT_EQ(c, std::error_code{}) << client->errorText();
    }

    asio::io_context ctx;
    SslCtxPtr serverCtx, clientCtx;
    std::unique_ptr<TLSStream> server, client;
};

TEST_F(TlsStreamTest, HalfCloseEndsOneDirectionAndTheOtherKeepsGoing) {
    connect();
    std::optional<bool> wrote;
    std::optional<std::string> request;
    asio::co_spawn(ctx, [&]() -> asio::awaitable<void> {
        wrote = co_await writeAll(*client, "request");
        if (co_await client->shutdownSend()) wrote = false;
    }, asio::detached);
    spawn(ctx, readToEnd(*server), request);
    runAll(ctx);
    EXPECT_EQ(wrote, true);
    EXPECT_EQ(request, "request");  // then a clean end, no error

    // The half-closed client still reads what the server sends, up to the server's own end.
    std::optional<std::string> reply;
    asio::co_spawn(ctx, [&]() -> asio::awaitable<void> {
        co_await writeAll(*server, std::string(300000, 'r'));
        co_await server->shutdownSend();
    }, asio::detached);
    spawn(ctx, readToEnd(*client), reply);
    runAll(ctx);
    EXPECT_EQ(reply, std::string(300000, 'r'));
}

TEST_F(TlsStreamTest, CloseSendsCloseNotifyOnlyAfterTheHandshake) {
    connect();
    std::optional<std::string> got;
    asio::co_spawn(ctx, writeAll(*server, "last words"), asio::detached);
    runAll(ctx);
    server->close();
    spawn(ctx, readToEnd(*client), got);
    runAll(ctx);
    EXPECT_EQ(got, "last words");  // a clean end: the close-notify came before the TCP close

    // Closed before any handshake: not a byte reaches the peer.
    auto [a, b] = connectedPair(ctx);
    auto fresh = tlsEnd(std::move(a), serverCtx.get(), true);
    fresh->close();
    fresh->close();  // idempotent
    char c;
    EXPECT_EQ(::recv(b.native_handle(), &c, 1, 0), 0);
}

TEST_F(TlsStreamTest, AFailedHandshakeGivesTheReason) {
    SSL_CTX_set_verify(clientCtx.get(), SSL_VERIFY_PEER, nullptr);  // and trusts nobody
    auto [s, c] = handshakes();
    ASSERT_TRUE(c && *c);
    EXPECT_EQ(client->errorText(),
              "certificate verify failed: unable to get local issuer certificate");
    ASSERT_TRUE(s && *s);
    EXPECT_NE(server->errorText(), "");
    // The failed stream refuses to go on.
    char buf[8];
    EXPECT_TRUE(client->readSome(buf).error);
}

// Copies PAYLOAD from WRITER (which then ends its stream) through copyDirection(SRC, DST) to
// READER; gives how the copy ended and what READER got up to its end of stream.
std::pair<std::optional<CopyEnd>, std::optional<std::string>> copyThrough(
    asio::io_context& ctx, Stream& writer, Stream& src, Stream& dst, Stream& reader,
    const std::string& payload) {
    Worker worker;
    std::optional<CopyEnd> end;
    std::optional<std::string> received;
    asio::co_spawn(ctx, [&]() -> asio::awaitable<void> {
        // Data and the end back to back: over TLS the last read brings both at once.
        co_await writeAll(writer, payload);
        co_await writer.shutdownSend();
    }, asio::detached);
    spawn(ctx, copyDirection(src, dst, worker), end);
    spawn(ctx, readToEnd(reader), received);
    runAll(ctx);
    return {end, received};
}

TEST_F(TlsStreamTest, CopyDirectionsToAndFromTlsDeliverEveryByteThroughSmallBuffers) {
    std::string payload(3 << 20, '\0');
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + i / 5000);
    for (bool fromTls : {true, false}) {
        SCOPED_TRACE(fromTls ? "TLS to TCP" : "TCP to TLS");
        connect();
        // The server end is the copy's source or destination; the other side is plain TCP.
        auto [a, b] = connectedPair(ctx);
        // Small send buffers make TLS writes and plain writes wait part way, again and again.
        // (A receive buffer far below the loopback segment size would stall TCP itself.)
        int small = 4096;
        for (int fd : {client->socket().native_handle(), server->socket().native_handle(),
                       a.native_handle(), b.native_handle()}) {
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        }
        TcpStream plainNear(std::move(a));
        TcpStream plainFar(std::move(b));
        auto [end, received] =
            fromTls ? copyThrough(ctx, *client, *server, plainNear, plainFar, payload)
                    : copyThrough(ctx, plainFar, plainNear, *server, *client, payload);
        EXPECT_EQ(end, CopyEnd::Ended) << server->errorText();
        ASSERT_TRUE(received);
        EXPECT_EQ(received->size(), payload.size());
        EXPECT_TRUE(*received == payload);
    }
}

// Plaintext lengths of the TLS 1.3 application-data records that arrive on SOCKET, read raw
// (undecrypted), until they add up to TOTAL bytes.
asio::awaitable<std::vector<size_t>> recordSizes(TcpSocket& socket, size_t total) {
    constexpr size_t kHeader = 5, kOverhead = 1 + 16;  // inner content type, AEAD tag
    std::vector<size_t> sizes;
    std::string raw;
    size_t seen = 0;
    char buf[16384];
    while (seen < total) {
        auto [ec, n] = co_await socket.async_read_some(
            asio::buffer(buf), asio::experimental::as_tuple(asio::use_awaitable));
        if (ec) co_return sizes;
        raw.append(buf, n);
        size_t at = 0;
        while (raw.size() - at >= kHeader) {
            size_t length = (static_cast<unsigned char>(raw[at + 3]) << 8) |
                            static_cast<unsigned char>(raw[at + 4]);
            if (raw.size() - at < kHeader + length) break;
            if (raw[at] != 23 || length < kOverhead) co_return sizes;  // not application data
            sizes.push_back(length - kOverhead);
            seen += length - kOverhead;
            at += kHeader + length;
        }
        raw.erase(0, at);
    }
    co_return sizes;
}

// COUNT records of SIZE bytes, after WHAT.
std::vector<size_t> records(std::vector<size_t> what, size_t size, size_t count) {
    what.insert(what.end(), count, size);
    return what;
}

TEST_F(TlsStreamTest, RecordsOnTheWireFollowTheRecordSizing) {
    // Small records (1369 bytes) for the first MiB, cut where each write ends, then full ones.
    std::vector<size_t> warmup;
    for (int i = 0; i < 16; ++i) warmup = records(records(warmup, 1369, 47), 1193, 1);
    struct Case {
        const char* name;
        bool dynamicRecordSizing;
        int sendBuffer;  // 0: the system's default
        std::vector<size_t> writes;
        std::vector<size_t> expected;
    };
    const Case cases[] = {
        {"sized, 64 KiB writes", true, 0, std::vector<size_t>(18, 65536),
         records(warmup, 16384, 8)},
        // Writes that must wait part way come again with the same bytes, as the same records.
        {"sized, small socket buffer", true, 4096, std::vector<size_t>(17, 65536),
         records(warmup, 16384, 4)},
        {"sized, writes below the cap", true, 0, {1000, 5000, 1},
         {1000, 1369, 1369, 1369, 893, 1}},
        {"unsized", false, 0, {65536, 100000}, records(records({}, 16384, 10), 1696, 1)},
        {"unsized, small socket buffer", false, 4096, {65536, 100000},
         records(records({}, 16384, 10), 1696, 1)},
    };
    SSL_CTX_set_min_proto_version(serverCtx.get(), TLS1_3_VERSION);
    SSL_CTX_set_num_tickets(serverCtx.get(), 0);  // nothing but application data after the handshake
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connect(c.dynamicRecordSizing);
        if (c.sendBuffer != 0) {
            int fd = server->socket().native_handle();
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &c.sendBuffer, sizeof c.sendBuffer);
        }
        size_t total = 0;
        for (size_t n : c.writes) total += n;
        asio::co_spawn(ctx, [&]() -> asio::awaitable<void> {
            for (size_t n : c.writes) {
                if (!co_await writeAll(*server, std::string(n, 'w'))) co_return;
            }
        }, asio::detached);
        std::optional<std::vector<size_t>> sizes;
        spawn(ctx, recordSizes(client->socket(), total), sizes);
        runAll(ctx);
        ASSERT_TRUE(sizes);
        EXPECT_EQ(*sizes, c.expected);
    }
}

}  // namespace
}  // namespace fg
