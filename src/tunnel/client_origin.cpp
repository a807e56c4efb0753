/*
 * Gives a client's addresses: the connection's own ends, or those a received PROXY header carries,
 * and renders the header to send for a version.
 */
#include "tunnel/client_origin.h"

#include "tunnel/net_error.h"
#include "tunnel/proxy_reader.h"

namespace fg {

Result<ProxyAddresses> ownAddresses(const TcpSocket& socket) {
    std::error_code ec;
    ProxyAddresses own;
    own.source = socket.remote_endpoint(ec);
    // The local end is read only when the remote end was; either failure returns its reason text
    // and code.
    if (!ec) own.destination = socket.local_endpoint(ec);
    if (ec) return std::unexpected(Error{reasonText(ec), ec.value()});
    return own;
}

asio::awaitable<Result<ProxyAddresses>> takeOrigin(TcpSocket& socket, ProxyAddresses own) {
    Result<ProxyHeader> header = co_await readProxyHeader(socket);
    if (!header) co_return std::unexpected(std::move(header.error()));
    // A header that carries no addresses falls back to OWN.
    co_return header->addresses.value_or(own);
}

std::string proxyHeaderText(int version, const ProxyAddresses& origin) {
    switch (version) {
        case 1: return writeProxyV1(origin);
        case 2: return writeProxyV2(origin);
        // Any version other than 1 or 2 gives empty text.
        default: return {};
    }
}

}  // namespace fg
