// pipeAndClose: the relay of one client. After the client end's start step (a TLS server
// handshake; a failure ends the relay with no message), bytes are copied both ways at once.
//   - A clean end of stream in one direction ends our sending side of the other connection
//     (the peer sees the end of its stream) and the opposite direction keeps copying to its own
//     end: a reply still on its way after a client's half-close arrives whole.
//   - An error in either direction (reset, failed write, TLS failure) ends the relay at once.
// Either way the backend connection is closed first, then the client connection. Nothing is
// reported. Returns when both directions have finished and both connections are closed.
// METER counts the bytes each direction writes.
#pragma once

#include <asio/awaitable.hpp>

#include "metrics/counters.h"
#include "tunnel/stream.h"
#include "tunnel/worker.h"

namespace fg {

asio::awaitable<void> pipeAndClose(StreamPtr client, StreamPtr backend, Worker& worker,
                                   metrics::Meter meter);

}  // namespace fg
