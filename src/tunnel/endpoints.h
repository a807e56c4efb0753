// Host and port to TCP endpoints. Literal addresses need no lookup; host names go through the
// system resolver (off the calling thread). An empty host means every local address when
// listening ("[::]", dual-stack) and this host when dialling (127.0.0.1, then ::1).
#pragma once

#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "common/error.h"
#include "tunnel/address.h"

namespace fg {

enum class Purpose { Listen, Dial };

// Errors read "lookup <host>: <reason>".
asio::awaitable<Result<std::vector<asio::ip::tcp::endpoint>>> resolveEndpoints(
    const HostPort& hp, Purpose purpose);

}  // namespace fg
