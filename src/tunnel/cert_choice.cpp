/*
 * Holds the helpers for choosing a certificate. keyGroup maps an EC key's curve to its TLS group
 * code. keySuitsSchemes checks a key's type against the peer's signature schemes. cipherAuthFor
 * gives the TLS 1.2 suite authentication the key serves. Both useCertificate overloads install
 * leaf, chain and key through the shared withChain.
 */
#include "tunnel/cert_choice.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string>

#include "tunnel/tls_custom.h"

namespace fg {

namespace {

// True when any wanted code appears in SCHEMES; an empty list of schemes gives false.
bool hasAny(const std::vector<uint16_t>& schemes, std::initializer_list<uint16_t> wanted) {
    return std::any_of(wanted.begin(), wanted.end(), [&](uint16_t w) {
        return std::find(schemes.begin(), schemes.end(), w) != schemes.end();
    });
}

// The ECDSA scheme of an EC key's curve, 0 when the curve has none.
uint16_t curveScheme(EVP_PKEY* key) {
    // For example, a P-384 key maps to kSchemeECDSAP384SHA384.
    switch (keyGroup(key)) {
        case kCurveP256: return kSchemeECDSAP256SHA256;
        case kCurveP384: return kSchemeECDSAP384SHA384;
        case kCurveP521: return kSchemeECDSAP521SHA512;
        default: return 0;
    }
}

}  // namespace

uint16_t keyGroup(EVP_PKEY* key) {
    // Keys that are not EC give 0 without any parameter lookup.
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return 0;
    char group[64] = {0};
    size_t len = 0;
    // When the group name cannot be read, the OpenSSL error queue is cleared, so later calls see
    // no stale error.
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                       &len) != 1) {
        ERR_clear_error();
        return 0;
    }
    std::string name(group, len);
    // Both the OpenSSL curve names and the NIST names are accepted.
    if (name == "prime256v1" || name == "P-256") return kCurveP256;
    if (name == "secp384r1" || name == "P-384") return kCurveP384;
    if (name == "secp521r1" || name == "P-521") return kCurveP521;
    return 0;
}

bool keySuitsSchemes(EVP_PKEY* key, const std::vector<uint16_t>& schemes, bool tls13) {
    switch (EVP_PKEY_get_base_id(key)) {
        case EVP_PKEY_RSA:
            // An RSA key may sign with rsa_pss_rsae schemes in any version; PKCS#1 schemes count
            // only before TLS 1.3, so under TLS 1.3 a list holding only 0x0401 gives false.
            if (hasAny(schemes, {kSchemeRSAPSSRSAESHA256, kSchemeRSAPSSRSAESHA384,
                                 kSchemeRSAPSSRSAESHA512})) {
                return true;
            }
            return !tls13 && hasAny(schemes, {kSchemeRSAPKCS1SHA256, kSchemeRSAPKCS1SHA384,
                                              kSchemeRSAPKCS1SHA512, kSchemeRSAPKCS1SHA1});
        case EVP_PKEY_RSA_PSS:
            // An RSA-PSS key can use only the rsa_pss_pss schemes.
            return hasAny(schemes, {kSchemeRSAPSSPSSSHA256, kSchemeRSAPSSPSSSHA384,
                                    kSchemeRSAPSSPSSSHA512});
        case EVP_PKEY_EC: {
            uint16_t own = curveScheme(key);
            // Under TLS 1.3 a P-256 key suits only when 0x0403 is offered; before TLS 1.3 any
            // ECDSA scheme suits, whatever the key's curve.
            if (tls13) return own != 0 && hasAny(schemes, {own});
            return hasAny(schemes, {kSchemeECDSAP256SHA256, kSchemeECDSAP384SHA384,
                                    kSchemeECDSAP521SHA512, kSchemeECDSASHA1});
        }
        case EVP_PKEY_ED25519: return hasAny(schemes, {kSchemeEd25519});
        case EVP_PKEY_ED448: return hasAny(schemes, {kSchemeEd448});
        default: return false;
    }
}

int cipherAuthFor(EVP_PKEY* key) {
    switch (EVP_PKEY_get_base_id(key)) {
        case EVP_PKEY_RSA: return NID_auth_rsa;
        case EVP_PKEY_EC:
        case EVP_PKEY_ED25519:
        // EdDSA keys serve ECDSA-authenticated cipher suites.
        case EVP_PKEY_ED448: return NID_auth_ecdsa;
        default: return NID_undef;
    }
}

namespace {

// Calls USE with the leaf, key and a stack of the rest of the chain (USE takes its own references).
template <class Use>
bool withChain(const TLSCertificate& cert, Use use) {
    // A certificate without a leaf or a key is refused before anything is allocated.
    if (cert.chain.empty() || !cert.key) return false;
    STACK_OF(X509)* chain = sk_X509_new_null();
    if (!chain) return false;
    // The chain after the leaf is pushed without taking references, so sk_X509_free below releases
    // only the stack.
    for (size_t i = 1; i < cert.chain.size(); ++i) sk_X509_push(chain, cert.chain[i].get());
    // Override: the certificate replaces whatever was set before.
    bool ok = use(cert.chain[0].get(), cert.key.get(), chain) == 1;
    sk_X509_free(chain);
    // A failed install leaves errors on the OpenSSL queue; clearing them keeps later calls from
    // seeing them.
    if (!ok) ERR_clear_error();
    return ok;
}

}  // namespace

bool useCertificate(SSL* ssl, const TLSCertificate& cert) {
    return withChain(cert, [&](X509* leaf, EVP_PKEY* key, STACK_OF(X509)* chain) {
        return SSL_use_cert_and_key(ssl, leaf, key, chain, 1);
    });
}

bool useCertificate(SSL_CTX* ctx, const TLSCertificate& cert) {
    return withChain(cert, [&](X509* leaf, EVP_PKEY* key, STACK_OF(X509)* chain) {
        return SSL_CTX_use_cert_and_key(ctx, leaf, key, chain, 1);
    });
}

}  // namespace fg
