// The TLS connecting side of a tunnel whose "tls" is true.
//
// checkConnectSettings runs once at tunnel start: invalid custom settings are a fatal outcome
// (exit 2). buildClientTLS then runs once per tunnel, before it listens, and prints nothing: it
// parses the client certificates, decrypts their keys, builds the root pool and applies the
// custom settings into one client context, which every client of the tunnel then shares
// read-only on every worker (nothing is set on it afterwards). newClientTLS runs for every
// client: it first says again, through REPORTER, each warning the building gave, in the order it
// gave them (a client certificate pair that failed to load, a CA text that added nothing), then
// gives the building's error if it had one, else a fresh connection of its own. No session is
// kept or offered for resumption: every client does a full handshake. The configuration:
//   - server name: "server-name", else the connecting address as written; the certificate must
//     match it (as an IP address when it is one), and it is sent as SNI unless it is an IP;
//   - ServerVerify::Skip: nothing about the server is verified;
//   - client certificates: each pair that fails to load is warned about and left out; when the
//     server asks, the first whose issuer it accepts and whose key suits its signature
//     algorithms is sent, else none;
//   - roots: a pool from the loaded CA texts when "ca" lists files (and not skipping), else the
//     system's trusted roots;
//   - ServerVerify::Cert: the pin check after the library's verification;
//   - the custom settings.
// Idle connections drop their record buffers, and a write may be retried from a moved buffer.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/openssl.h"
#include "common/reporter.h"
#include "config/model.h"
#include "config/policy_words.h"

namespace fg {

FatalStatus checkConnectSettings(const Tunnel& tunnel);

// The part of a tunnel's connecting side that is the same for every client.
struct ClientTLSContext {
    std::vector<Warning> warnings;  // what building it warned about, said again per client
    Result<SslCtxPtr> ctx;          // shared, never changed once built; or why none could be
    std::string serverName;         // "server-name", else the connecting address
    ServerVerify verify = ServerVerify::Chain;
    bool dynamicRecordSizing = true;  // see record_sizing.h
};

std::shared_ptr<const ClientTLSContext> buildClientTLS(const Tunnel& tunnel, ServerVerify verify);

struct ClientTLS {
    SslPtr ssl;                       // in connect state; the caller attaches the socket
    bool dynamicRecordSizing = true;  // see record_sizing.h
};

// Errors: settings that cannot work (an empty ALPN name, no name to verify the server against)
// and library failures; the caller reports them as a failed dial.
Result<ClientTLS> newClientTLS(const ClientTLSContext& shared, const Reporter& reporter);

// True for a textual IPv4 or IPv6 address.
bool isIPAddress(std::string_view host);

}  // namespace fg
