// The relay's join over real loopback TCP connections, everything on one io_context: a client
// party and a backend party talk through pipeAndClose. A half-close in either direction leaves
// the other direction copying to its own end; a reset on either side, or an exception in one
// direction, closes both connections and ends the relay; the backend is always closed first.
// Each relay end records when it is closed, and can take the buffer path instead of splice, or
// throw from its reads.
#include "tunnel/relay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "loopback_pair.h"
#include "stream_io.h"
#include "tunnel/copy.h"
#include "tunnel/tcp_stream.h"

namespace fg {
namespace {

// A relay end over a TcpStream that notes each close() in a shared log.
class RecordingStream final : public Stream {
public:
    RecordingStream(TcpSocket socket, std::string name, std::vector<std::string>& closes)
        : inner_(std::move(socket)), name_(std::move(name)), closes_(closes) {}

    bool splice = true;        // false: bytes go through the worker's scratch buffer
    bool throwOnRead = false;  // reads fail the way an allocation failure would

    Io readSome(std::span<char> buf) override {
        if (throwOnRead) throw std::bad_alloc();
        return inner_.readSome(buf);
    }
    Io writeSome(std::span<const char> buf) override { return inner_.writeSome(buf); }
    asio::awaitable<std::error_code> wait(Want want) override { return inner_.wait(want); }
    asio::awaitable<std::error_code> shutdownSend() override { return inner_.shutdownSend(); }
    void close() override {
        closes_.push_back(name_);
        inner_.close();
    }
    TcpSocket& socket() override { return inner_.socket(); }
    int spliceHandle() override { return splice ? inner_.spliceHandle() : -1; }

private:
    TcpStream inner_;
    std::string name_;
    std::vector<std::string>& closes_;
};

enum class Party { Client, Backend };

const char* nameOf(Party p) { return p == Party::Client ? "client" : "backend"; }

std::string pattern(char seed, size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 29);
    return s;
}

// Ends a party's connection with a reset (no clean end of stream).
void reset(TcpStream& party) {
    std::error_code ec;
    party.socket().set_option(asio::socket_base::linger(true, 0), ec);
    party.close();
}

class RelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::signal(SIGPIPE, SIG_IGN);  // writes to closed peers are error values here
    }

    // Fresh parties and relay ends, the relay not started yet.
    void connect() {
        closes.clear();
        finished = thrown = false;
        auto [clientNear, clientFar] = connectedPair(ctx);
        auto [backendNear, backendFar] = connectedPair(ctx);
        clientParty = std::make_unique<TcpStream>(std::move(clientFar));
        backendParty = std::make_unique<TcpStream>(std::move(backendFar));
        client = std::make_unique<RecordingStream>(std::move(clientNear), "client", closes);
        backend = std::make_unique<RecordingStream>(std::move(backendNear), "backend", closes);
    }

    void startRelay() {
        asio::co_spawn(ctx, pipeAndClose(std::move(client), std::move(backend), worker, metrics::Meter()),
                       [this](std::exception_ptr e) {
                           finished = true;
                           thrown = e != nullptr;
                       });
    }

    TcpStream& party(Party p) { return p == Party::Client ? *clientParty : *backendParty; }

    // The order in which the relay first closed each of its connections.
    std::vector<std::string> closeOrder() const {
        std::vector<std::string> order;
        for (const std::string& name : closes) {
            if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
        }
        return order;
    }

    // Declared before the context: relay frames destroyed with it still find them.
    Worker worker;
    std::vector<std::string> closes;
    bool finished = false;
    bool thrown = false;
    asio::io_context ctx;
    std::unique_ptr<TcpStream> clientParty, backendParty;
    std::unique_ptr<RecordingStream> client, backend;  // the relay's ends until it starts
};

TEST_F(RelayTest, AHalfCloseInEitherDirectionLetsTheOtherCopyToItsOwnEnd) {
    struct Case {
        Party first;  // sends its request, ends its stream, then reads the whole reply
        bool splice;
    };
    const Case cases[] = {{Party::Client, true}, {Party::Client, false},
                          {Party::Backend, true}, {Party::Backend, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(nameOf(c.first)) + (c.splice ? " ends first, splice"
                                                               : " ends first, buffer"));
        connect();
        client->splice = backend->splice = c.splice;
        TcpStream& first = party(c.first);
        TcpStream& second = party(c.first == Party::Client ? Party::Backend : Party::Client);
        // A reply far larger than socket buffers: it keeps flowing long after the half-close.
        const std::string request = pattern('q', 1000), reply = pattern('R', 3 << 20);
        std::optional<std::string> gotRequest, gotReply;
        asio::co_spawn(ctx, [&]() -> asio::awaitable<void> {
            co_await writeAll(first, request);
            co_await first.shutdownSend();
            gotReply = co_await readToEnd(first);
        }, asio::detached);
        asio::co_spawn(ctx, [&]() -> asio::awaitable<void> {
            gotRequest = co_await readToEnd(second);
            co_await writeAll(second, reply);
            co_await second.shutdownSend();
        }, asio::detached);
        startRelay();
        runAll(ctx);
        EXPECT_TRUE(gotRequest == request);  // whole, then a clean end
        ASSERT_TRUE(gotReply);
        EXPECT_EQ(gotReply->size(), reply.size());
        EXPECT_TRUE(gotReply == reply);
        EXPECT_TRUE(finished && !thrown);
        EXPECT_EQ(closeOrder(), (std::vector<std::string>{"backend", "client"}));
    }
}

// A conversation whose messages go from one byte to megabytes and back, each answered before
// the next: every burst size the spliced path treats apart (a short read taken as everything
// the socket held, a full first read followed by splice, a large burst followed by a small one)
// crosses in both directions unchanged. A short read mistaken for the end of what waits would
// leave a message half delivered and the conversation stuck.
TEST_F(RelayTest, MessagesOfEverySizeCrossBothWaysInOrder) {
    const size_t sizes[] = {1,         100,   kProbeBytes - 1, kProbeBytes, kProbeBytes + 1, 7,
                            200000,    3,     3 << 20,         1,           kProbeBytes * 2, 1};
    connect();
    startRelay();
    size_t answered = 0;
    std::string mismatch;
    asio::co_spawn(ctx, [&]() -> asio::awaitable<void> {
        char seed = 'a';
        for (size_t size : sizes) {
            const std::string request = pattern(seed++, size), reply = pattern(seed++, size + 1);
            co_await writeAll(*clientParty, request);
            if (co_await readExactly(*backendParty, size) != request) mismatch += "request ";
            co_await writeAll(*backendParty, reply);
            if (co_await readExactly(*clientParty, size + 1) != reply) mismatch += "reply ";
            if (!mismatch.empty()) co_return;
            ++answered;
        }
        co_await clientParty->shutdownSend();
        co_await backendParty->shutdownSend();
    }, asio::detached);
    runAll(ctx);
    EXPECT_EQ(mismatch, "");
    EXPECT_EQ(answered, std::size(sizes));
    EXPECT_TRUE(finished && !thrown);
}

TEST_F(RelayTest, AResetOnEitherSideClosesBothConnectionsAndEndsTheRelay) {
    struct Case {
        const char* name;
        Party resets;
        std::optional<Party> halfClosedBefore;  // a clean end in the other direction first
    };
    const Case cases[] = {
        {"the backend resets while both directions are idle", Party::Backend, {}},
        {"the client resets while both directions are idle", Party::Client, {}},
        {"the backend resets after the client's half-close", Party::Backend, Party::Client},
        {"the client resets after the backend's half-close", Party::Client, Party::Backend},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connect();
        TcpStream& resetting = party(c.resets);
        TcpStream& other = party(c.resets == Party::Client ? Party::Backend : Party::Client);
        startRelay();
        std::optional<std::string> otherGot, resettingGot;
        if (c.halfClosedBefore) {
            // The half-close reaches the resetting party before it resets.
            asio::co_spawn(ctx, other.shutdownSend(), asio::detached);
            spawn(ctx, readToEnd(resetting), resettingGot);
            runUntil(ctx, [&] { return resettingGot.has_value(); });
            ASSERT_EQ(resettingGot, "");
            EXPECT_FALSE(finished);  // the other direction is still open
        }
        reset(resetting);
        // Nothing but the relay's close ends this read: the other party sends nothing.
        spawn(ctx, readToEnd(other), otherGot);
        runAll(ctx);
        EXPECT_TRUE(otherGot) << "the other connection stayed open";
        EXPECT_TRUE(finished && !thrown);
        EXPECT_EQ(closeOrder(), (std::vector<std::string>{"backend", "client"}));
    }
}

TEST_F(RelayTest, AnExceptionInEitherDirectionClosesBothAndEndsTheRelayAfterTheOther) {
    for (Party throwing : {Party::Client, Party::Backend}) {
        SCOPED_TRACE(std::string("reading from the ") + nameOf(throwing) + " throws");
        connect();
        client->splice = backend->splice = false;  // reads go through readSome
        (throwing == Party::Client ? client : backend)->throwOnRead = true;
        TcpStream& sender = party(throwing);
        TcpStream& other = party(throwing == Party::Client ? Party::Backend : Party::Client);
        std::optional<std::string> senderGot, otherGot;
        startRelay();
        asio::co_spawn(ctx, writeAll(sender, "x"), asio::detached);
        spawn(ctx, readToEnd(sender), senderGot);
        spawn(ctx, readToEnd(other), otherGot);
        runAll(ctx);
        // The other direction was idle: only the relay's close ends it.
        EXPECT_TRUE(senderGot) << "the throwing side's connection stayed open";
        EXPECT_EQ(otherGot, "");
        EXPECT_TRUE(finished && thrown);  // passed on once both directions have ended
        EXPECT_EQ(closeOrder(), (std::vector<std::string>{"backend", "client"}));
    }
}

}  // namespace
}  // namespace fg
