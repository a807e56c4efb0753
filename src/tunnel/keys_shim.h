// Placeholder until key pair assembly, PEM decoding and the OpenSSL wrappers land
// (common/openssl.h, config/keypair.h, config/pem.h, config/cert_pool.h, common/trim.h): the same
// declarations, with a minimal implementation.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace fg {

// A deleter that calls FreeFn on the pointer; unique_ptr calls it only for non-null pointers.
template <auto FreeFn>
struct OpenSSLFree {
    template <class T>
    void operator()(T* p) const {
        FreeFn(p);
    }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, OpenSSLFree<SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, OpenSSLFree<SSL_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSSLFree<X509_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OpenSSLFree<EVP_PKEY_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, OpenSSLFree<X509_STORE_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSSLFree<BIO_free_all>>;

// Leaves the calling thread's error queue empty.
std::string takeOpenSSLErrors(const std::string& fallback = "unknown OpenSSL error");

struct TLSCertificate {
    std::vector<X509Ptr> chain;  // leaf first
    EvpPkeyPtr key;
};

Result<TLSCertificate> X509KeyPair(std::string_view certPem, std::string_view keyPem,
                                   const std::string& passphrase);

struct PemBlock {
    std::string type;
    // At most one pair, keyed "header", carrying all of the block's header text (see decodePem).
    std::vector<std::pair<std::string, std::string>> headers;
    // The decoded DER bytes of the block.
    std::string bytes;
};

// Returns nullopt, with POS at TEXT's end, once no more blocks are found; repeated calls walk the
// blocks in order.
std::optional<PemBlock> decodePem(std::string_view text, size_t& pos);

// Returns how many certificates POOL accepted.
size_t AppendCertsFromPEM(X509_STORE* pool, std::string_view pemText);

std::string_view trimSpace(std::string_view s);

}  // namespace fg
