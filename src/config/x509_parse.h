// DER parsing of certificates and private keys, strict about what the bytes must hold. Failures
// leave nothing on the OpenSSL error queue.
#pragma once

#include <string_view>

#include "common/error.h"
#include "common/openssl.h"

namespace fg {

// One X.509 certificate filling all of DER.
Result<X509Ptr> parseCertificateDer(std::string_view der);

// One unencrypted private key filling all of DER, as PKCS #1 (RSA), PKCS #8 or SEC 1 (EC). Never
// asks for a pass phrase: encrypted PKCS #8 does not parse. PEMTYPE, the label the bytes came
// with, only decides which form is tried first.
Result<EvpPkeyPtr> parsePrivateKeyDer(std::string_view der, std::string_view pemType = {});

}  // namespace fg
