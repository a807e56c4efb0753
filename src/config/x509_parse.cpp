#include "config/x509_parse.h"

#include <openssl/core_dispatch.h>
#include <openssl/decoder.h>
#include <openssl/err.h>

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

}  // namespace

Result<X509Ptr> parseCertificateDer(std::string_view der) {
    const auto* start = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* p = start;
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert) return std::unexpected(Error{takeOpenSSLErrors("malformed certificate"), 0});
    ERR_clear_error();
    if (p != start + der.size()) return std::unexpected(Error{"trailing data after certificate", 0});
    return cert;
}

Result<EvpPkeyPtr> parsePrivateKeyDer(std::string_view der, std::string_view pemType) {
    struct Form {
        const char* structure;
        const char* keytype;
    };
    static constexpr Form pkcs1{"type-specific", "RSA"};    // RSAPrivateKey
    static constexpr Form pkcs8{"PrivateKeyInfo", nullptr};  // any algorithm
    static constexpr Form sec1{"type-specific", "EC"};      // ECPrivateKey
    // Every form is tried whatever the label says; the label only picks the likely one first,
    // since each failed attempt costs a decoder set-up.
    const Form* order[] = {&pkcs1, &pkcs8, &sec1};
    if (pemType == "PRIVATE KEY") std::swap(order[0], order[1]);
    if (pemType == "EC PRIVATE KEY") std::swap(order[0], order[2]);
    for (const Form* form : order) {
        EvpPkeyPtr key = decodePrivateKey(der, form->structure, form->keytype);
        ERR_clear_error();
        if (key) return key;
    }
    return std::unexpected(
        Error{"private key does not parse as PKCS #1, PKCS #8 or SEC 1 (unencrypted)", 0});
}

}  // namespace fg
