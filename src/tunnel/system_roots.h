// The system's trusted roots as one certificate store, loaded on first use and then shared,
// read-only, by every context that verifies against them (a per-client context would otherwise
// parse the whole system bundle for every connection).
#pragma once

#include <openssl/x509_vfy.h>

namespace fg {

// A new reference to the shared store (for SSL_CTX_set1_cert_store or X509_STORE_free), or null
// when it could not be built.
X509_STORE* systemRootStore();

}  // namespace fg
