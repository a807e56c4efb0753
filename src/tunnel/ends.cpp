#include "tunnel/ends.h"

#include "tunnel/tcp_stream.h"

namespace fg {

TunnelEnds plainEnds() {
    return TunnelEnds{
        [](TcpSocket s) -> StreamPtr { return std::make_unique<TcpStream>(std::move(s)); },
        [](TcpSocket s) -> asio::awaitable<Result<StreamPtr>> {
            co_return std::make_unique<TcpStream>(std::move(s));
        },
    };
}

TunnelEnds prepareEnds(const Tunnel&) { return plainEnds(); }

}  // namespace fg
