// One copy direction of a relay: bytes from SRC to DST, unchanged and in order, until SRC ends
// cleanly, then the end of DST's sending side (its peer sees the end of its stream): Ended. Any
// failure on the way gives Failed, a reset of SRC while the direction waits to write to DST
// included. It waits for readability before each burst of reads, so an idle direction holds no
// buffer and no pipe, only its own frame and the pending wait. When both ends are plain TCP, a
// burst's first kProbeBytes go through the worker's scratch buffer (a small burst, such as a
// request or a reply, needs no pipe and one read fewer) and the rest of a larger one moves through
// a borrowed pipe with splice(2), never entering user space; a direction whose last burst was large
// splices from the start. Otherwise (or when no pipe can be had) a read fills the scratch buffer
// and a write empties it at once, and only the remainder of a partial write is kept, in a buffer of
// the direction's own.
// Every write that moves bytes to DST counts them on COUNTED (off by default).
// A direction that always has bytes to move does not keep its worker: after moving kTurnBytes
// (or more, to finish the read or splice at hand) it lets the worker's other ready work run
// first, then goes on where it stopped.
#pragma once

#include <cstddef>

#include <asio/awaitable.hpp>

#include "metrics/counters.h"
#include "tunnel/stream.h"
#include "tunnel/worker.h"

namespace fg {

enum class CopyEnd { Ended, Failed };

// The bytes of one turn: one full pipe of a splice, four scratch buffers of a TLS copy. The
// relay spends about 0.3 ms of CPU per MB spliced and 1.4-1.6 ms per MB through TLS, so a turn
// holds its worker for about 0.1 ms (spliced) or 0.4 ms (TLS), far below the round trips a
// client beside a bulk stream sees on a busy machine; and letting other work run between turns
// cost nothing measurable: CPU per MB moved was the same, within the noise, with turns of
// 64 KiB, 256 KiB and 1 MiB and with no turns at all.
inline constexpr size_t kTurnBytes = 256 * 1024;

// The most a burst between plain TCP ends reads into the scratch buffer before it turns to
// splice; a burst of at least this much makes the direction's next burst splice at once.
inline constexpr size_t kProbeBytes = 16 * 1024;

asio::awaitable<CopyEnd> copyDirection(Stream& src, Stream& dst, Worker& worker,
                                       metrics::ByteCount counted = {});

}  // namespace fg
