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

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stream_io.h"
#include "tunnel/pipe.h"

namespace fg {
namespace {

// What the test streams share: input always "pending" (the copy asks readSome, which says when
// to wait), an end of sending that is only noted, a close that does nothing, and a socket that
// is never used.
class TestEnd : public Stream {
public:
    explicit TestEnd(asio::io_context& ctx) : socket_(ctx) {}

    asio::awaitable<std::error_code> shutdownSend() override {
        shutDown = true;
        co_return std::error_code{};
    }
    void close() override {}
    bool inputPending() override { return true; }
    TcpSocket& socket() override { return socket_; }

    bool shutDown = false;

private:
    TcpSocket socket_;
};

class ScriptedStream final : public TestEnd {
public:
    explicit ScriptedStream(asio::io_context& ctx) : TestEnd(ctx) {}

    // Reads: each entry is handed out (in pieces of at most readPiece), "" means "would block
    // once"; after the script, end of stream or READERROR.
    std::deque<std::string> reads;
    size_t readPiece = 1000;
    std::error_code readError;
    // Writes: at most writePiece bytes per call; every other call asks to wait first.
    size_t writePiece = 3;
    std::optional<size_t> failWritesAfter;
    std::string written;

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

private:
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

// A stream over an unnamed temporary file: as a source it always has bytes until the file
// ends, the case of a relay whose peer sends faster than the relay moves. Spliceable or not,
// so that both ways of copying can be driven.
class FileStream final : public TestEnd {
public:
    FileStream(asio::io_context& ctx, bool spliceable)
        : TestEnd(ctx), file_(std::tmpfile(), &std::fclose), spliceable_(spliceable) {}

    int fd() const { return file_ ? fileno(file_.get()) : -1; }
    size_t offset() const { return static_cast<size_t>(::lseek(fd(), 0, SEEK_CUR)); }
    std::string contents() const {
        std::string all;
        char buf[1 << 16];
        for (off_t at = 0;;) {
            ssize_t n = ::pread(fd(), buf, sizeof buf, at);
            if (n <= 0) return all;
            all.append(buf, static_cast<size_t>(n));
            at += n;
        }
    }

    Io readSome(std::span<char> buf) override {
        ssize_t n = ::read(fd(), buf.data(), buf.size());
        if (n < 0) return failed();
        return Io{static_cast<size_t>(n), Want::Nothing, n == 0, {}};
    }
    Io writeSome(std::span<const char> buf) override {
        ssize_t n = ::write(fd(), buf.data(), buf.size());
        if (n < 0) return failed();
        return Io{static_cast<size_t>(n), Want::Nothing, false, {}};
    }
    asio::awaitable<std::error_code> wait(Want) override { co_return std::error_code{}; }
    int spliceHandle() override { return spliceable_ ? fd() : -1; }

private:
    static Io failed() { return Io{0, Want::Nothing, false, {errno, std::system_category()}}; }

    std::unique_ptr<FILE, int (*)(FILE*)> file_;
    bool spliceable_;
};

// A direction whose source never runs dry gives the worker's other work a turn after every
// kTurnBytes (plus at most the one read or splice that crossed the mark), by either way of
// copying, and still moves every byte in order.
TEST(CopyDirection, ASourceThatNeverRunsDryLetsOtherWorkRunBetweenTurns) {
    const std::string data = pattern('f', 16 * kTurnBytes + 12345);
    for (bool spliced : {true, false}) {
        SCOPED_TRACE(spliced ? "spliced" : "through the scratch buffer");
        Worker worker;
        asio::io_context ctx;
        FileStream src(ctx, spliced), dst(ctx, spliced);
        ASSERT_GE(src.fd(), 0);
        ASSERT_GE(dst.fd(), 0);
        ASSERT_EQ(::pwrite(src.fd(), data.data(), data.size(), 0),
                  static_cast<ssize_t>(data.size()));
        Outcome run;
        spawnCopy(ctx, src, dst, worker, run);
        // Other work of the worker: notes how far the copy got each time it runs.
        std::vector<size_t> seen;
        std::function<void()> other = [&] {
            seen.push_back(src.offset());
            if (!run.end && seen.size() < data.size()) asio::post(ctx, other);
        };
        asio::post(ctx, other);
        runAll(ctx);

        EXPECT_EQ(run.end, CopyEnd::Ended);
        EXPECT_TRUE(dst.shutDown);
        EXPECT_TRUE(dst.contents() == data) << "the bytes arrived changed or out of order";
        ASSERT_FALSE(seen.empty());
        size_t longest = seen[0];
        for (size_t i = 1; i < seen.size(); ++i) longest = std::max(longest, seen[i] - seen[i - 1]);
        EXPECT_LE(longest, kTurnBytes + kPipeBytes) << "turns seen: " << seen.size();
        EXPECT_GE(seen.size(), data.size() / (kTurnBytes + kPipeBytes));
    }
}

}  // namespace
}  // namespace fg
