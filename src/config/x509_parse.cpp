#include "config/x509_parse.h"

#include <openssl/core_dispatch.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <functional>
#include <string>
#include <utility>

namespace fg {

namespace {

using DecoderCtxPtr = std::unique_ptr<OSSL_DECODER_CTX, OpenSSLFree<OSSL_DECODER_CTX_free>>;

// Passed to the decoder so that it can never fall back to asking on the terminal.
int refusePassphrase(char*, size_t, size_t*, const OSSL_PARAM[], void*) { return 0; }

// The private key that STRUCTURE (of KEYTYPE, or any type when null) makes of all of DER.
EvpPkeyPtr decodePrivateKey(std::string_view der, const char* structure, const char* keytype) {
    EVP_PKEY* raw = nullptr;
    DecoderCtxPtr dctx(OSSL_DECODER_CTX_new_for_pkey(&raw, "DER", structure, keytype,
                                                     OSSL_KEYMGMT_SELECT_PRIVATE_KEY |
                                                         OSSL_KEYMGMT_SELECT_ALL_PARAMETERS,
                                                     nullptr, nullptr));
    if (!dctx || OSSL_DECODER_CTX_set_passphrase_cb(dctx.get(), refusePassphrase, nullptr) != 1) {
        return nullptr;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    size_t left = der.size();
    const bool ok = OSSL_DECODER_from_data(dctx.get(), &p, &left) == 1;
    EvpPkeyPtr key(raw);
    if (!ok || left != 0) return nullptr;
    return key;
}

// The dotted algorithm OID of a PKCS #8 PrivateKeyInfo; empty when DER is not one.
std::string pkcs8Algorithm(std::string_view der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, OpenSSLFree<PKCS8_PRIV_KEY_INFO_free>> info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
    const ASN1_OBJECT* algorithm = nullptr;
    if (!info || PKCS8_pkey_get0(&algorithm, nullptr, nullptr, nullptr, info.get()) != 1 ||
        algorithm == nullptr) {
        return {};
    }
    char text[128];
    int n = OBJ_obj2txt(text, sizeof text, algorithm, 1);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof text) return {};
    return std::string(text, static_cast<size_t>(n));
}

}  // namespace

Result<X509Ptr> parseCertificateDer(std::string_view der) {
    const auto* start = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* p = start;
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert) return std::unexpected(Error{takeOpenSSLErrors("malformed certificate"), 0});
    ERR_clear_error();
    if (p != start + der.size()) return std::unexpected(Error{"trailing data after certificate", 0});
    // Once loaded, a certificate is shared by the workers' threads. OpenSSL fills a certificate's
    // extension cache lazily, on its first use, behind a check of a flag that it reads without a
    // lock, so fill it now while one thread holds the certificate. The result does not matter
    // here: verification says what is wrong with a certificate when it uses one.
    X509_check_purpose(cert.get(), -1, 0);
    ERR_clear_error();
    return cert;
}

Result<EvpPkeyPtr> parsePrivateKeyDer(std::string_view der, std::string_view pemType) {
    auto pkcs1 = [&] { return decodePrivateKey(der, "type-specific", "RSA"); };  // RSAPrivateKey
    auto sec1 = [&] { return decodePrivateKey(der, "type-specific", "EC"); };    // ECPrivateKey
    auto pkcs8 = [&] {
        // Naming the algorithm spares the decoder a set-up for every key type it knows.
        const std::string algorithm = pkcs8Algorithm(der);
        if (algorithm.empty()) return EvpPkeyPtr();
        EvpPkeyPtr key = decodePrivateKey(der, "PrivateKeyInfo", algorithm.c_str());
        return key ? std::move(key) : decodePrivateKey(der, "PrivateKeyInfo", nullptr);
    };
    // Every form is tried whatever the label says; the label only picks the likely one first.
    std::function<EvpPkeyPtr()> order[] = {pkcs1, pkcs8, sec1};
    if (pemType == "PRIVATE KEY") std::swap(order[0], order[1]);
    if (pemType == "EC PRIVATE KEY") std::swap(order[0], order[2]);
    for (const auto& attempt : order) {
        EvpPkeyPtr key = attempt();
        ERR_clear_error();
        if (key) return key;
    }
    return std::unexpected(
        Error{"private key does not parse as PKCS #1, PKCS #8 or SEC 1 (unencrypted)", 0});
}

}  // namespace fg
