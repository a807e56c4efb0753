// Certificate and key texts: PEM decoding, the legacy encryption headers (decrypted with the
// pass phrase "fuzz"), DER parsing of every block as a certificate and as a key, and the CA pool
// reading. Nothing crashes, and every decoded block lies inside the text.
#include <cstdlib>
#include <string_view>

#include "config/cert_pool.h"
#include "config/pem.h"
#include "config/pem_decrypt.h"
#include "config/x509_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const fg::PemBlock& block : fg::decodeAllPem(text)) {
        if (block.bytes.size() > size) std::abort();
        std::string der = block.bytes;
        if (block.header("DEK-Info")) {
            auto plain = fg::decryptLegacyPem(block, "fuzz");
            if (!plain) continue;
            der = *plain;
        }
        (void)fg::parseCertificateDer(der);
        (void)fg::parsePrivateKeyDer(der, block.type);
    }
    fg::X509StorePtr pool(X509_STORE_new());
    (void)fg::appendCertsFromPem(pool.get(), text);
    return 0;
}
