/*
 * Builds a tunnel's two ends. plainEnds gives plain TCP wrappers, and prepareEnds swaps in TLS for
 * the listening side when it lists certificates and for the backend when the connecting side uses
 * TLS. Configuration built here is held by shared pointers captured in the callbacks, so every
 * connection gets its own TLS state made from one shared setup.
 */
#include "tunnel/ends.h"

#include <memory>
#include <utility>

#include "tunnel/tcp_stream.h"
#include "tunnel/tls_client.h"
#include "tunnel/tls_server.h"
#include "tunnel/tls_stream.h"

namespace fg {

namespace {

asio::awaitable<Result<StreamPtr>> plainBackend(TcpSocket socket) {
    co_return std::make_unique<TcpStream>(std::move(socket));
}

// The client handshake of a TLS backend; its failure reads as the TLS layer's reason.
asio::awaitable<Result<StreamPtr>> tlsBackend(TcpSocket socket, ClientTLS tls) {
    auto stream =
        std::make_unique<TLSStream>(std::move(socket), std::move(tls.ssl), tls.dynamicRecordSizing);
    std::error_code ec = co_await stream->handshake();
    if (ec) {
        // An empty reason from the TLS layer falls back to a fixed text, so the dial error always
        // says something.
        Error error{stream->errorText().empty() ? "TLS handshake failed" : stream->errorText()};
        stream->close();
        co_return std::unexpected(std::move(error));
    }
    co_return StreamPtr(std::move(stream));
}

}  // namespace

TunnelEnds plainEnds() {
    return TunnelEnds{
        [](TcpSocket s) -> Result<StreamPtr> { return std::make_unique<TcpStream>(std::move(s)); },
        []() -> Result<BackendStep> { return BackendStep(plainBackend); },
    };
}

StartResult<TunnelEnds> prepareEnds(const Tunnel& tunnel, const TunnelPolicy& policy,
                                    const Reporter& reporter) {
    // Connect settings are checked before any TLS is built, so a fatal setting stops the tunnel
    // before any warnings from loading certificates.
    if (FatalStatus fatal = checkConnectSettings(tunnel)) return std::unexpected(std::move(*fatal));
    TunnelEnds ends = plainEnds();

    if (!tunnel.Listen.Certs.empty()) {
        StartResult<ServerTLS> built = buildServerTLS(tunnel, policy, reporter);
        if (!built) return std::unexpected(std::move(built.error()));
        auto server = std::make_shared<const ServerTLS>(std::move(*built));
        ends.clientSteps = true;
        ends.client = [server](TcpSocket s) -> Result<StreamPtr> {
            // A new server connection is made for each accepted client, all from the one shared
            // configuration.
            Result<SslPtr> ssl = newServerSSL(*server);
            if (!ssl) return std::unexpected(std::move(ssl.error()));
            return std::make_unique<TLSStream>(std::move(s), std::move(*ssl),
                                               server->dynamicRecordSizing);
        };
    }

    if (tunnel.Connect.ConnectTLS) {
        // Built once here, shared by every client; its warnings are said again per client.
        std::shared_ptr<const ClientTLSContext> shared =
            buildClientTLS(tunnel, policy.serverVerify);
        ends.backendSteps = true;
        ends.backend = [shared, reporter]() -> Result<BackendStep> {
            Result<ClientTLS> tls = newClientTLS(*shared, reporter);
            if (!tls) return std::unexpected(std::move(tls.error()));
            // The per-client TLS state is moved into this step and again into tlsBackend, so each
            // prepared step serves one dial.
            return BackendStep([tls = std::move(*tls)](TcpSocket s) mutable {
                return tlsBackend(std::move(s), std::move(tls));
            });
        };
    }
    return ends;
}

}  // namespace fg
