// One copy direction of a relay: bytes from SRC to DST, unchanged and in order, until SRC ends
// cleanly, then the end of DST's sending side (its peer sees the end of its stream): Ended. Any
// failure on the way gives Failed, a reset of SRC while the direction waits to write to DST
// included. It waits for readability before each burst of reads, so an
// idle direction holds no buffer and no pipe, only its own frame and the pending wait. When both ends are plain TCP the
// bytes move through a borrowed pipe with splice(2) and never enter user space; otherwise (or
// when no pipe can be had) a read fills the worker's scratch buffer and a write empties it at
// once, and only the remainder of a partial write is kept, in a buffer of the direction's own.
// Every write that moves bytes to DST counts them on COUNTED (off by default).
#pragma once

#include <asio/awaitable.hpp>

#include "metrics/counters.h"
#include "tunnel/stream.h"
#include "tunnel/worker.h"

namespace fg {

enum class CopyEnd { Ended, Failed };

asio::awaitable<CopyEnd> copyDirection(Stream& src, Stream& dst, Worker& worker,
                                       metrics::ByteCount counted = {});

}  // namespace fg
