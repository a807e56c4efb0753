// pipeAndClose: the relay of one client whose listening side's steps (a TLS handshake) are
// done and whose backend is connected. Bytes are copied both ways at once, and the relay lasts
// until both directions have ended:
//   - A clean end of stream in one direction ends our sending side of the other connection
//     (the peer sees the end of its stream) and the opposite direction keeps copying to its own
//     end: a reply still on its way after a client's half-close arrives whole.
//   - A failure in either direction (reset, failed write, TLS failure, an exception) closes both
//     connections, which ends the other direction at once.
// However the relay ends, the backend connection is closed first, then the client connection.
// Nothing is reported. Returns when both directions have ended and both connections are
// closed; an exception that ended a direction is passed on then.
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
