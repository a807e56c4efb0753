#include "tunnel/copy.h"

#include <fcntl.h>

#include <cerrno>
#include <memory>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace fg {

namespace {


enum class Burst { Drained, Eof, Failed };

// Writes all of DATA. A partial write copies what is left, since DATA may be the worker's
// scratch buffer, which other relays reuse while this one waits.
asio::awaitable<bool> writeAll(Stream& dst, std::span<const char> data,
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
        if (co_await dst.wait(want)) co_return false;
        out = dst.writeSome({rest.get() + done, left - done});
        if (out.error) co_return false;
        counted.wrote(out.bytes);
        done += out.bytes;
        want = out.want == Want::Nothing ? Want::Write : out.want;
    }
    co_return true;
}

// Reads into the scratch buffer and writes each piece at once, until SRC has nothing more.
asio::awaitable<Burst> readWriteBurst(Stream& src, Stream& dst, std::span<char> scratch,
                                      const metrics::ByteCount& counted) {
    for (;;) {
        Io in = src.readSome(scratch);
        if (in.error) co_return Burst::Failed;
        if (in.eof) co_return Burst::Eof;
        if (in.want == Want::Read) co_return Burst::Drained;
        if (in.want == Want::Write) {
            if (co_await src.wait(Want::Write)) co_return Burst::Failed;
            continue;
        }
        if (!co_await writeAll(dst, scratch.first(in.bytes), counted)) co_return Burst::Failed;
    }
}

// Moves bytes socket -> pipe -> socket until SRC has nothing more. Descriptors are asked of the
// streams afresh after every wait: a closed stream gives -1, never a reused number.
asio::awaitable<Burst> spliceBurst(Stream& src, Stream& dst, PipeLease& lease,
                                   const metrics::ByteCount& counted) {
    const Pipe& pipe = lease.pipe();
    for (;;) {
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
                if (co_await dst.wait(Want::Write)) co_return Burst::Failed;
            } else if (!(m < 0 && errno == EINTR)) {
                co_return Burst::Failed;
            }
        }
        lease.setEmpty(true);
    }
}

bool bothSpliceable(Stream& a, Stream& b) {
    return a.spliceHandle() >= 0 && b.spliceHandle() >= 0;
}

// One burst by the best way at hand: splice when both ends are plain TCP and a pipe can be had,
// else through the scratch buffer. Its own frame, so an idle direction does not keep this one.
asio::awaitable<Burst> copyBurst(Stream& src, Stream& dst, Worker& worker,
                                 const metrics::ByteCount& counted) {
    if (bothSpliceable(src, dst)) {
        PipeLease lease(worker.pipes());
        if (lease.valid()) co_return co_await spliceBurst(src, dst, lease, counted);
    }
    co_return co_await readWriteBurst(src, dst, worker.scratch(), counted);
}

}  // namespace

asio::awaitable<CopyEnd> copyDirection(Stream& src, Stream& dst, Worker& worker,
                                       metrics::ByteCount counted) {
    for (;;) {
        // The one wait an idle relay keeps pending: on SRC's socket itself, in this frame.
        if (!src.inputPending()) {
            auto [ec] = co_await src.socket().async_wait(
                asio::socket_base::wait_read, asio::experimental::as_tuple(asio::use_awaitable));
            if (ec || !src.socket().is_open()) co_return CopyEnd::Failed;
        }
        Burst burst = co_await copyBurst(src, dst, worker, counted);
        if (burst == Burst::Failed) co_return CopyEnd::Failed;
        if (burst == Burst::Eof) {
            std::error_code ec = co_await dst.shutdownSend();
            co_return ec ? CopyEnd::Failed : CopyEnd::Ended;
        }
    }
}

}  // namespace fg
