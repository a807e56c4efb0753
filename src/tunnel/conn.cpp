#include "tunnel/conn.h"

#include "app/options.h"
#include "common/status.h"
#include "tunnel/dial.h"
#include "tunnel/relay.h"
#include "tunnel/tcp_stream.h"

namespace fg {

asio::awaitable<void> handleConn(asio::ip::tcp::socket socket,
                                 std::shared_ptr<const TunnelPlan> plan, Worker& worker) {
    RelayCount counted(worker);
    tuneConnection(socket);
    StreamPtr client = plan->ends.client(std::move(socket));
    Result<StreamPtr> backend = co_await dialBackend(*plan);
    if (!backend) {
        CheckError(backend.error(), false, -1, optMono, "Failed to dial to backend server: %s.",
                   plan->name);
        client->close();
        co_return;
    }
    co_await pipeAndClose(std::move(client), std::move(*backend), worker);
}

}  // namespace fg
