// Placeholder until key pair assembly, PEM decoding and the OpenSSL wrappers land
// (src/config/keypair.h, src/config/pem.h, src/common/openssl.h): the few declarations the TLS
// units build on, with a minimal implementation.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace fg {

template <auto Fn>
struct FreeWith {
    template <class T>
    void operator()(T* p) const { Fn(p); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, FreeWith<SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, FreeWith<SSL_free>>;
using X509Ptr = std::unique_ptr<X509, FreeWith<X509_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, FreeWith<EVP_PKEY_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, FreeWith<X509_STORE_free>>;
using BioPtr = std::unique_ptr<BIO, FreeWith<BIO_free_all>>;

struct TLSCertificate {
    std::vector<X509Ptr> chain;  // leaf first
    EvpPkeyPtr key;
};

Result<TLSCertificate> X509KeyPair(std::string_view certPem, std::string_view keyPem,
                                   std::string_view passphrase);

struct PemBlock {
    std::string type;
    bool hasHeaders = false;
    std::string bytes;
};

// Decodes the next PEM block of REST, advancing REST past it; none when no block is left.
std::optional<PemBlock> pemDecode(std::string_view& rest);

// Adds every "CERTIFICATE" block without headers that parses; true when at least one was added.
bool appendCertsFromPEM(X509_STORE* store, std::string_view pem);

}  // namespace fg
