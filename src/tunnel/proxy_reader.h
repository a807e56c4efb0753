// Taking a PROXY header off an accepted connection before anything else reads it. The reader
// looks at what has arrived without taking it (MSG_PEEK), asks the parser, waits for the socket
// to become readable while the header is incomplete, and then reads exactly the header's bytes:
// whatever the client sent after the header stays in the socket for the relay or the TLS
// handshake, so nothing needs handing over.
//
// It fails, reading nothing more, as soon as the bytes seen cannot begin a header (garbage, a
// version 1 line without its CRLF within 107 bytes, a version 2 length out of range), when the
// client ends its stream or resets before the header is whole, or on a socket error. It sets no
// time limit of its own: the caller bounds it (e.g. with a timer raced against it), and
// cancelling it leaves the socket open and untouched but for a header partly waited for.
// The caller owns the socket; the reader holds at most one header's worth of bytes while it runs.
#pragma once

#include <asio/awaitable.hpp>

#include "common/error.h"
#include "tunnel/proxy_header.h"
#include "tunnel/stream.h"

namespace fg {

asio::awaitable<Result<ProxyHeader>> readProxyHeader(TcpSocket& socket);

}  // namespace fg
