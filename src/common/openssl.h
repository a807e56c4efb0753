// Owning handles for OpenSSL objects, so every X509, key, BIO, context and connection is freed on
// every path, and the OpenSSL error queue as text for error values.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace fg {

template <auto FreeFn>
struct OpenSSLFree {
    template <class T>
    void operator()(T* p) const {
        FreeFn(p);
    }
};

using X509Ptr = std::unique_ptr<X509, OpenSSLFree<X509_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OpenSSLFree<EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSSLFree<BIO_free_all>>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, OpenSSLFree<SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, OpenSSLFree<SSL_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, OpenSSLFree<X509_STORE_free>>;
using EvpCipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, OpenSSLFree<EVP_CIPHER_CTX_free>>;
using EvpCipherPtr = std::unique_ptr<EVP_CIPHER, OpenSSLFree<EVP_CIPHER_free>>;

// Empties this thread's OpenSSL error queue and gives its entries as "reason; reason" (library
// reason strings, oldest first), or FALLBACK when the queue held nothing.
std::string takeOpenSSLErrors(const std::string& fallback = "unknown OpenSSL error");

}  // namespace fg
