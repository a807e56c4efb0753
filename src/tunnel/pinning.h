// Peer certificate pinning, and the peer check that runs in the handshake after (or instead of)
// the library's chain verification.
//
// A pinned peer passes when a certificate it presented equals, byte for byte, any PEM block of
// any of the side's CA texts (type labels and headers are not looked at; each text is decoded
// afresh on every call, nothing is cached). Where the chain is not verified (client-auth
// "request" and "any"), only the peer's own certificate can match: a chain certificate counts
// only after the library has verified the chain, since anyone can send a public CA certificate
// along without proving anything.
#pragma once

#include <openssl/ssl.h>

#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "config/model.h"

namespace fg {

// The CA texts and the error text a pin check is bound to when it is installed.
struct PinnedCerts {
    std::vector<CertItem> items;
    std::string errorText;  // "Failed to verify client certificate" / "... server certificate"
};

// PRESENTED holds the peer's certificates as DER, in the order they are to be tried.
Status verifyPinnedCert(const std::vector<std::string>& presented, const PinnedCerts& pin);

struct PeerCheck {
    bool verifyChain = true;         // run the library's chain verification first
    std::optional<PinnedCerts> pin;  // then the pin check, when set
};

// Installs CHECK as CTX's certificate verification (SSL_CTX_set_cert_verify_callback). The
// context owns the check. A rejection fails the handshake with the bad-certificate alert.
Status installPeerCheck(SSL_CTX* ctx, PeerCheck check);

// The pin check's error text when it rejected SSL's peer, else null.
const std::string* pinRejection(const SSL* ssl);

}  // namespace fg
