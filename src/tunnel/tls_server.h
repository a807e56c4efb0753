// The TLS server configuration of a tunnel whose listening side lists certificates: built once
// before listening, then shared read-only by every connection of the tunnel.
//
// Building loads each certificate pair (a pair that fails is warned about and left out), sets
// the client-authentication policy, the client CA pool (warning about texts that add nothing),
// the pin check when "client-verify" is exactly "cert", and the listening side's custom
// settings; invalid custom settings end the process (exit 2). No certificate at all is an error
// for the listener to report as a failure to listen.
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

namespace fg {

// Policies from the least to the most strict.
enum class ClientAuth {
    No = 0,        // no certificate requested
    Request = 1,   // requested, may be absent, not verified
    Any = 2,       // required, not verified
    Optional = 3,  // requested, verified against the client CA pool when sent
    Required = 4,  // required and verified
};

// "client-auth" value, lower-cased but not trimmed; anything unknown is No.
ClientAuth clientAuthPolicy(std::string_view value);

struct ServerTLS {
    SslCtxPtr ctx;
    bool dynamicRecordSizing = true;  // see record_sizing.h
};

Result<ServerTLS> buildServerTLS(const Tunnel& tunnel);

// A server connection whose handshake has not run yet; the caller attaches the socket.
Result<SslPtr> newServerSSL(const ServerTLS& tls);

}  // namespace fg
