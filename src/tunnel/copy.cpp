#include "tunnel/copy.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <memory>
#include <optional>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "tunnel/tcp_stream.h"

namespace fg {

namespace {

// How a burst ended: SRC has nothing more for now, it ended, something failed, or the turn's
// bytes were moved and SRC may hold more.
enum class Burst { Drained, Eof, Failed, TurnOver };

using asio::experimental::as_tuple;

// Completes when SRC's connection fails (a reset), or when the wait is cancelled. A hang-up
// without an error (our sending side ended, then the peer's) is no failure: then it never
// completes on its own.
asio::awaitable<void> failureOf(Stream& src) {
    TcpSocket& socket = src.socket();
    auto [ec] = co_await socket.async_wait(asio::socket_base::wait_error, as_tuple(asio::use_awaitable));
    if (ec || !socket.is_open() || (pendingEvents(socket.native_handle()) & POLLERR)) co_return;
    asio::steady_timer never(socket.get_executor(), asio::steady_timer::time_point::max());
    co_await never.async_wait(as_tuple(asio::use_awaitable));
}

// Waits until DST is ready for WANT. Nobody reads SRC while its direction waits to write, so a
// reset of SRC is watched for meanwhile: it ends the wait with an error, and so the relay.
asio::awaitable<std::error_code> waitToWrite(Stream& dst, Want want, Stream& src) {
    // No socket to watch (a closed one cannot be waited on, and the relay is ending anyway).
    if (!src.socket().is_open()) co_return co_await dst.wait(want);
    using namespace asio::experimental::awaitable_operators;
    auto first = co_await (dst.wait(want) || failureOf(src));
    if (first.index() == 0) co_return std::get<0>(first);
    co_return std::make_error_code(std::errc::connection_reset);
}

// Writes all of DATA (read from SRC). A partial write copies what is left, since DATA may be the worker's
// scratch buffer, which other relays reuse while this one waits.
asio::awaitable<bool> writeAll(Stream& src, Stream& dst, std::span<const char> data,
                               const metrics::ByteCount& counted) {
    Io out = dst.writeSome(data);
    if (out.error) co_return false;
    counted.wrote(out.bytes);
    if (out.bytes == data.size()) co_return true;

    size_t left = data.size() - out.bytes;
    auto rest = std::make_unique_for_overwrite<char[]>(left);
    std::copy(data.begin() + static_cast<std::ptrdiff_t>(out.bytes), data.end(), rest.get());
    size_t done = 0;
    Want want = out.want == Want::Nothing ? Want::Write : out.want;
    while (done < left) {
        if (co_await waitToWrite(dst, want, src)) co_return false;
        out = dst.writeSome({rest.get() + done, left - done});
        if (out.error) co_return false;
        counted.wrote(out.bytes);
        done += out.bytes;
        want = out.want == Want::Nothing ? Want::Write : out.want;
    }
    co_return true;
}

// How the burst ends after the read IN from its source: failed, at the source's end, or with
// nothing more to read for now; nullopt when it goes on (bytes to pass on, or a wait to make).
std::optional<Burst> burstEndAfter(const Io& in) {
    if (in.error) return Burst::Failed;
    if (in.eof) return Burst::Eof;
    if (in.want == Want::Read) return Burst::Drained;
    return std::nullopt;
}

// Reads into the scratch buffer and writes each piece at once, until SRC has nothing more or
// the turn is over.
asio::awaitable<Burst> readWriteBurst(Stream& src, Stream& dst, std::span<char> scratch,
                                      const metrics::ByteCount& counted) {
    for (size_t moved = 0; moved < kTurnBytes;) {
        Io in = src.readSome(scratch);
        if (std::optional<Burst> end = burstEndAfter(in)) co_return *end;
        if (in.want == Want::Write) {
            if (co_await src.wait(Want::Write)) co_return Burst::Failed;
            continue;
        }
        if (!co_await writeAll(src, dst, scratch.first(in.bytes), counted)) {
            co_return Burst::Failed;
        }
        moved += in.bytes;
    }
    co_return Burst::TurnOver;
}

// Moves bytes socket -> pipe -> socket until SRC has nothing more or the turn is over (MOVED,
// the bytes of the burst so far, reaches kTurnBytes); the pipe is empty again either way.
// Descriptors are asked of the streams afresh after every wait: a closed stream gives -1, never
// a reused number.
asio::awaitable<Burst> spliceBurst(Stream& src, Stream& dst, PipeLease& lease,
                                   const metrics::ByteCount& counted, size_t& moved) {
    const Pipe& pipe = lease.pipe();
    while (moved < kTurnBytes) {
        ssize_t n = ::splice(src.spliceHandle(), nullptr, pipe.writeEnd(), nullptr, kPipeBytes,
                             SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n == 0) co_return Burst::Eof;
        if (n < 0) {
            if (errno == EAGAIN) co_return Burst::Drained;
            if (errno == EINTR) continue;
            co_return Burst::Failed;
        }
        lease.setEmpty(false);
        size_t left = static_cast<size_t>(n);
        while (left > 0) {
            ssize_t m = ::splice(pipe.readEnd(), nullptr, dst.spliceHandle(), nullptr, left,
                                 SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (m > 0) {
                counted.wrote(static_cast<size_t>(m));
                left -= static_cast<size_t>(m);
            } else if (m < 0 && errno == EAGAIN) {
                if (co_await waitToWrite(dst, Want::Write, src)) co_return Burst::Failed;
            } else if (!(m < 0 && errno == EINTR)) {
                co_return Burst::Failed;
            }
        }
        lease.setEmpty(true);
        moved += static_cast<size_t>(n);
    }
    co_return Burst::TurnOver;
}

bool bothSpliceable(Stream& a, Stream& b) {
    return a.spliceHandle() >= 0 && b.spliceHandle() >= 0;
}

// The first read of a burst that is likely small: through the scratch buffer, since for a few
// bytes a pipe costs more system calls than the copies it saves. A read shorter than the probe
// took everything the socket held (a plain TCP read returns all it has, up to the size asked),
// so the burst ends Drained without another read; readiness tells when more comes. A full probe
// means more may be waiting: nullopt, and the burst goes on by splice.
asio::awaitable<std::optional<Burst>> probe(Stream& src, Stream& dst, std::span<char> scratch,
                                            const metrics::ByteCount& counted, size_t& moved) {
    Io in = src.readSome(scratch.first(kProbeBytes));
    if (std::optional<Burst> end = burstEndAfter(in)) co_return end;
    if (in.want != Want::Nothing) co_return Burst::Drained;  // a plain TCP read asks no other
    if (!co_await writeAll(src, dst, scratch.first(in.bytes), counted)) co_return Burst::Failed;
    moved = in.bytes;
    if (in.bytes < kProbeBytes) co_return Burst::Drained;
    co_return std::nullopt;
}

// One burst by the best way at hand: splice when both ends are plain TCP and a pipe can be had
// (after a probe, unless the direction is FLOWING: its last burst was a large one), else through
// the scratch buffer. FLOWING is updated for the next burst. Its own frame, so an idle direction
// does not keep this one.
asio::awaitable<Burst> copyBurst(Stream& src, Stream& dst, Worker& worker,
                                 const metrics::ByteCount& counted, bool& flowing) {
    if (bothSpliceable(src, dst)) {
        size_t moved = 0;
        if (!flowing) {
            std::optional<Burst> small = co_await probe(src, dst, worker.scratch(), counted, moved);
            if (small) co_return *small;
            if (!bothSpliceable(src, dst)) co_return Burst::Failed;  // closed while writing
        }
        PipeLease lease(worker.pipes());
        if (lease.valid()) {
            Burst burst = co_await spliceBurst(src, dst, lease, counted, moved);
            flowing = moved >= kProbeBytes;
            co_return burst;
        }
    }
    co_return co_await readWriteBurst(src, dst, worker.scratch(), counted);
}

}  // namespace

asio::awaitable<CopyEnd> copyDirection(Stream& src, Stream& dst, Worker& worker,
                                       metrics::ByteCount counted) {
    bool turnOver = false;
    bool flowing = false;
    for (;;) {
        if (turnOver) {
            // The worker's other ready work (other relays, new clients, expired timers) runs
            // before this direction's next turn.
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        } else if (!src.inputPending()) {
            // The one wait an idle relay keeps pending: on SRC's socket itself, in this frame.
            auto [ec] = co_await src.socket().async_wait(asio::socket_base::wait_read,
                                                         as_tuple(asio::use_awaitable));
            if (ec || !src.socket().is_open()) co_return CopyEnd::Failed;
        }
        Burst burst = co_await copyBurst(src, dst, worker, counted, flowing);
        turnOver = burst == Burst::TurnOver;
        if (burst == Burst::Failed) co_return CopyEnd::Failed;
        if (burst == Burst::Eof) {
            std::error_code ec = co_await dst.shutdownSend();
            co_return ec ? CopyEnd::Failed : CopyEnd::Ended;
        }
    }
}

}  // namespace fg
