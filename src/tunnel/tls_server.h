// The TLS server configuration of a tunnel whose listening side lists certificates: built once
// before listening, then shared read-only by every connection of the tunnel.
//
// Building loads each certificate pair (a pair that fails is warned about and left out), sets
// the client-authentication policy, the client CA pool (warning about texts that add nothing),
// the pin check of a "cert" client-verify, and the listening side's custom settings; invalid
// custom settings are a fatal outcome (exit 2). No certificate at all is an error for the
// listener to report as a failure to listen. Warnings go through REPORTER.
//
// Each handshake gets the first certificate whose names and key type suit the client's hello
// (server name, signature algorithms, groups, suites), else the first. Sessions resume only by
// ticket (custom settings can turn tickets off); nothing is kept in a session cache, and
// tickets and session contexts of one tunnel mean nothing to another. Idle connections drop
// their record buffers, and a write may be retried from a moved buffer.
#pragma once

#include <string_view>

#include "common/error.h"
#include "common/openssl.h"
#include "config/model.h"
#include "config/policy_words.h"
#include "tunnel/start_failure.h"

namespace fg {

struct ServerTLS {
    SslCtxPtr ctx;
    bool dynamicRecordSizing = true;  // see record_sizing.h
};

StartResult<ServerTLS> buildServerTLS(const Tunnel& tunnel, const TunnelPolicy& policy,
                                      const Reporter& reporter);

// A server connection whose handshake has not run yet; the caller attaches the socket.
Result<SslPtr> newServerSSL(const ServerTLS& tls);

}  // namespace fg
