#include "config/cert_pool.h"

#include <openssl/err.h>

#include "config/pem.h"
#include "config/x509_parse.h"

namespace fg {

size_t appendCertsFromPem(X509_STORE* pool, std::string_view pemText) {
    size_t counted = 0;
    size_t pos = 0;
    while (auto block = decodePem(pemText, pos)) {
        if (block->type != "CERTIFICATE" || !block->headers.empty()) continue;
        auto cert = parseCertificateDer(block->bytes);
        if (!cert) continue;
        // A certificate already in the pool still counts; the store keeps one copy.
        X509_STORE_add_cert(pool, cert->get());
        ERR_clear_error();
        ++counted;
    }
    return counted;
}

}  // namespace fg
