// Puts parsed custom TLS settings (tls_custom.h) into an OpenSSL context for one role, over that
// role's defaults:
//   versions  listening side TLS 1.0-1.3, connecting side TLS 1.2-1.3 unless set; "ssl3.0" as a
//             minimum acts as TLS 1.0, as a maximum (or a minimum above the maximum) leaves no
//             version, so every handshake fails. TLS 1.0/1.1 are allowed past the library's
//             security level (see tls_apply.cpp); nothing else is weakened.
//   ALPN      listening side: the first name of its own list that the client offers, no protocol
//             when they share none; connecting side: the list is offered as given.
//   ciphers   the listed TLS 1.2-and-earlier suites the library has; a listening side ranks them
//             forward-secret AEAD first (its order decides), a connecting side offers them as
//             listed; when the library has none of them only TLS 1.3 remains. TLS 1.3 suites
//             are never changed.
//   curves    the listed groups in order.
//   tickets   off: no ticket issued (TLS 1.3 included) nor offered.
// Dynamic record sizing is not a context setting: the relay applies it per connection
// (record_sizing.h) from TLSSettings::dynamicRecordSizingDisabled.
#pragma once

#include <openssl/ssl.h>

#include "common/error.h"
#include "tunnel/tls_custom.h"

namespace fg {

enum class TLSRole { Server, Client };

// Fails only where the settings cannot work at all: a connecting side whose ALPN list holds an
// empty or over-long name (no handshake may start), or a library failure.
Status applySettings(SSL_CTX* ctx, const TLSSettings& settings, TLSRole role);

}  // namespace fg
