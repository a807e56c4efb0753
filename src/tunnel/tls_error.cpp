/*
 * Picks one message by precedence: the pin check's text, then the chain result but only when peer
 * verification was requested, else whatever takeOpenSSLErrors makes of the queue.
 */
#include "tunnel/tls_error.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include "common/openssl.h"
#include "tunnel/pinning.h"

namespace fg {

std::string tlsErrorText(const SSL* ssl) {
    std::string text;
    if (ssl && pinRejection(ssl)) {
        text = *pinRejection(ssl);
    } else if (ssl && (SSL_get_verify_mode(ssl) & SSL_VERIFY_PEER) &&
               SSL_get_verify_result(ssl) != X509_V_OK) {
        text = std::string("certificate verify failed: ") +
               X509_verify_cert_error_string(SSL_get_verify_result(ssl));
    } else {
        return takeOpenSSLErrors("TLS connection failed");
    }
    // The queued entries are dropped because the chosen text already says why.
    ERR_clear_error();
    return text;
}

}  // namespace fg
