// Key pair assembly: a certificate text, a key text and a pass phrase become a TLS certificate.
//  - the key is the first PEM block of the key text (anything after it is ignored); a block with
//    a "DEK-Info" header (legacy PEM encryption, see pem_decrypt.h) or of type "ENCRYPTED PRIVATE
//    KEY" (encrypted PKCS #8, see pkcs8_decrypt.h) is decrypted first, and a wrong pass phrase
//    shows as exactly "x509: decryption password incorrect";
//  - every "CERTIFICATE" block of the certificate text joins the chain in order (other blocks are
//    skipped); the key (PKCS #1, PKCS #8 or SEC 1) must match the first certificate.
// Nothing is printed and no state is kept: every failure is returned. Safe to call from several
// threads at once.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/openssl.h"

namespace fg {

struct TLSCertificate {
    std::vector<X509Ptr> chain;  // leaf first, in the order of the certificate text
    EvpPkeyPtr key;              // matches chain.front()
};

// Gives a pass phrase, or an error that x509KeyPair returns unchanged.
using PassphraseSupplier = std::function<Result<std::string>()>;

// SUPPLIER, when set, is asked only for an encrypted key with an empty PASSPHRASE.
Result<TLSCertificate> x509KeyPair(std::string_view certPem, std::string_view keyPem,
                                   const std::string& passphrase,
                                   const PassphraseSupplier& supplier = nullptr);

}  // namespace fg
