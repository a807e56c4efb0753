// Adding the certificates of a CA text to a certificate pool. A PEM block counts when its type is
// "CERTIFICATE", it has no headers and its content parses as an X.509 certificate; every other
// block is skipped.
#pragma once

#include <cstddef>
#include <string_view>

#include <openssl/x509_vfy.h>

namespace fg {

// Adds every counting certificate of PEMTEXT to POOL and gives how many counted.
size_t appendCertsFromPem(X509_STORE* pool, std::string_view pemText);

}  // namespace fg
