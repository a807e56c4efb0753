// Where a client comes from, as its backend is told in a PROXY header: the client's address and
// port (source) and the address and port it connected to (destination).
//   ownAddresses     the accepted connection's own ends: its peer, then the listener's side.
//   takeOrigin       on a listener that requires a PROXY header: reads it off SOCKET (what
//                    follows stays in the socket) and gives the addresses it carried, or OWN for
//                    a header without any (version 2 LOCAL, version 1 UNKNOWN, families without
//                    TCP addresses). An invalid, over-long or unfinished header is an error. It
//                    sets no time limit: the caller bounds it.
//   proxyHeaderText  the header of VERSION (1 or 2) for ORIGIN; empty for version 0.
// The caller owns the socket.
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "common/error.h"
#include "tunnel/proxy_header.h"
#include "tunnel/stream.h"

namespace fg {

Result<ProxyAddresses> ownAddresses(const TcpSocket& socket);

asio::awaitable<Result<ProxyAddresses>> takeOrigin(TcpSocket& socket, ProxyAddresses own);

std::string proxyHeaderText(int version, const ProxyAddresses& origin);

}  // namespace fg
