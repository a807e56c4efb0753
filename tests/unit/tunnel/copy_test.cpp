// The generic copy path (the one TLS ends take) against scripted streams: reads that come in
// pieces with pauses, writes that take only a few bytes at a time and then ask to wait. Waits
// yield to the other coroutines of the context, so two directions sharing one worker's scratch
// buffer interleave the way a busy worker does.
#include "tunnel/copy.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <deque>
#include <optional>
#include <string>

namespace fg {
namespace {

class ScriptedStream final : public Stream {
public:
    explicit ScriptedStream(asio::io_context& ctx) : socket_(ctx) {}

    // Reads: each entry is handed out (in pieces of at most readPiece), "" means "would block
    // once"; after the script, end of stream or READERROR.
    std::deque<std::string> reads;
    size_t readPiece = 1000;
    std::error_code readError;
    // Writes: at most writePiece bytes per call; every other call asks to wait first.
    size_t writePiece = 3;
    std::optional<size_t> failWritesAfter;
    std::string written;
    bool shutDown = false;

    Io readSome(std::span<char> buf) override {
        if (reads.empty()) {
            if (readError) return Io{0, Want::Nothing, false, readError};
            return Io{0, Want::Nothing, true, {}};
        }
        std::string& front = reads.front();
        if (front.empty()) {
            reads.pop_front();
            return Io{0, Want::Read, false, {}};
        }
        size_t n = std::min({front.size(), buf.size(), readPiece});
        std::copy_n(front.data(), n, buf.data());
        front.erase(0, n);
        if (front.empty()) reads.pop_front();
        return Io{n, Want::Nothing, false, {}};
    }

    Io writeSome(std::span<const char> buf) override {
        if (failWritesAfter && written.size() >= *failWritesAfter) {
            return Io{0, Want::Nothing, false, std::make_error_code(std::errc::broken_pipe)};
        }
        if (++writeCalls_ % 2 == 0) return Io{0, Want::Write, false, {}};
        size_t n = std::min(buf.size(), writePiece);
        written.append(buf.data(), n);
        return Io{n, Want::Nothing, false, {}};
    }

    asio::awaitable<std::error_code> wait(Want) override {
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        co_return std::error_code{};
    }
    asio::awaitable<std::error_code> shutdownSend() override {
        shutDown = true;
        co_return std::error_code{};
    }
    void close() override {}
    // Input is always "pending": the copy asks readSome, whose script says when to wait.
    bool inputPending() override { return true; }
    TcpSocket& socket() override { return socket_; }

private:
    TcpSocket socket_;
    int writeCalls_ = 0;
};

struct Outcome {
    std::optional<CopyEnd> end;
};

void spawnCopy(asio::io_context& ctx, Stream& src, Stream& dst, Worker& worker, Outcome& run) {
    asio::co_spawn(
        ctx, [&]() -> asio::awaitable<void> { run.end = co_await copyDirection(src, dst, worker); },
        asio::detached);
}

std::string pattern(char seed, size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 23);
    return s;
}

TEST(CopyDirection, PartialWritesOnASharedScratchBufferKeepEveryByteInOrder) {
    Worker worker;
    asio::io_context ctx;
    ScriptedStream a(ctx), b(ctx), toA(ctx), toB(ctx);
    std::string fromA = pattern('a', 50000), fromB = pattern('A', 40000);
    a.reads = {fromA.substr(0, 20000), "", fromA.substr(20000)};
    b.reads = {fromB.substr(0, 7), "", "", fromB.substr(7)};
    a.readPiece = 4096;
    toB.writePiece = 1000;
    toA.writePiece = 777;
    Outcome ra, rb;
    spawnCopy(ctx, a, toB, worker, ra);
    spawnCopy(ctx, b, toA, worker, rb);
    ctx.run();
    EXPECT_EQ(ra.end, CopyEnd::Ended);
    EXPECT_EQ(rb.end, CopyEnd::Ended);
    EXPECT_EQ(toB.written, fromA);
    EXPECT_EQ(toA.written, fromB);
    EXPECT_TRUE(toA.shutDown && toB.shutDown);  // each source's end reaches its destination
}

TEST(CopyDirection, FailuresEndTheDirection) {
    struct Case {
        const char* name;
        std::error_code readError;
        std::optional<size_t> failWritesAfter;
    };
    const Case cases[] = {
        {"read fails after the data", std::make_error_code(std::errc::connection_reset), {}},
        {"write fails part way", {}, 5000},
    };
    for (const Case& c : cases) {
        Worker worker;
        asio::io_context ctx;
        ScriptedStream src(ctx), dst(ctx);
        src.reads = {pattern('x', 9000)};
        src.readError = c.readError;
        dst.writePiece = 4000;
        dst.failWritesAfter = c.failWritesAfter;
        Outcome run;
        spawnCopy(ctx, src, dst, worker, run);
        ctx.run();
        EXPECT_EQ(run.end, CopyEnd::Failed) << c.name;
        EXPECT_FALSE(dst.shutDown) << c.name;
        if (!c.failWritesAfter) {
            EXPECT_EQ(dst.written, pattern('x', 9000)) << c.name;
        }
    }
}

}  // namespace
}  // namespace fg
