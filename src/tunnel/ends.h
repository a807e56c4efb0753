// The two ends of a tunnel's relays, chosen once per tunnel before it listens:
//   client:  an accepted TCP connection -> the client end. A TLS listening side gives a server
//            connection whose handshake has not run; it runs in Stream::start(), inside the
//            relay, after the backend has been dialled.
//   backend: a connected TCP socket -> the backend end, run inside the dial's time limit (a TLS
//            connecting side does its client handshake here). An error is a failed dial.
// Both are called on the client's worker thread and must not change shared state.
#pragma once

#include <functional>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "common/error.h"
#include "config/model.h"
#include "tunnel/stream.h"

namespace fg {

struct TunnelEnds {
    std::function<StreamPtr(TcpSocket)> client;
    std::function<asio::awaitable<Result<StreamPtr>>(TcpSocket)> backend;
};

// Plain TCP on both sides.
TunnelEnds plainEnds();

// The ends of TUNNEL. Settings that make a tunnel unusable end the process with their fatal line.
TunnelEnds prepareEnds(const Tunnel& tunnel);

}  // namespace fg
