// The TLS connecting side of a tunnel whose "tls" is true.
//
// checkConnectSettings runs once at tunnel start: invalid custom settings are a fatal outcome
// (exit 2). Warnings go through REPORTER. newClientTLS runs for every accepted client and builds a fresh client configuration
// and connection, nothing shared or cached between clients and no session kept for resumption:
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

#include <string_view>

#include "common/error.h"
#include "common/openssl.h"
#include "common/reporter.h"
#include "config/model.h"
#include "config/policy_words.h"

namespace fg {

FatalStatus checkConnectSettings(const Tunnel& tunnel);

struct ClientTLS {
    SslPtr ssl;                       // in connect state; the caller attaches the socket
    bool dynamicRecordSizing = true;  // see record_sizing.h
};

// Errors: settings that cannot work (an empty ALPN name, no name to verify the server against)
// and library failures; the caller reports them as a failed dial.
Result<ClientTLS> newClientTLS(const Tunnel& tunnel, ServerVerify verify, const Reporter& reporter);

// True for a textual IPv4 or IPv6 address.
bool isIPAddress(std::string_view host);

}  // namespace fg
