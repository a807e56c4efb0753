// Shared pieces of choosing one of several certificates for a handshake: whether a key can sign
// with one of the peer's signature schemes, and putting the chosen certificate (with its chain)
// on one connection.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <vector>

#include "config/keypair.h"

namespace fg {

// How certificate names are matched against a server name, in verification and in choosing:
// no partial wildcards ("f*.example.com"), names from the subject alternative names only.
inline constexpr unsigned kHostCheckFlags =
    X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT;

// TLS SignatureScheme codes, as the peer's hello lists them.
inline constexpr uint16_t kSchemeRSAPKCS1SHA1 = 0x0201;
inline constexpr uint16_t kSchemeECDSASHA1 = 0x0203;
inline constexpr uint16_t kSchemeRSAPKCS1SHA256 = 0x0401;
inline constexpr uint16_t kSchemeECDSAP256SHA256 = 0x0403;
inline constexpr uint16_t kSchemeRSAPKCS1SHA384 = 0x0501;
inline constexpr uint16_t kSchemeECDSAP384SHA384 = 0x0503;
inline constexpr uint16_t kSchemeRSAPKCS1SHA512 = 0x0601;
inline constexpr uint16_t kSchemeECDSAP521SHA512 = 0x0603;
inline constexpr uint16_t kSchemeRSAPSSRSAESHA256 = 0x0804;
inline constexpr uint16_t kSchemeRSAPSSRSAESHA384 = 0x0805;
inline constexpr uint16_t kSchemeRSAPSSRSAESHA512 = 0x0806;
inline constexpr uint16_t kSchemeEd25519 = 0x0807;
inline constexpr uint16_t kSchemeEd448 = 0x0808;
inline constexpr uint16_t kSchemeRSAPSSPSSSHA256 = 0x0809;
inline constexpr uint16_t kSchemeRSAPSSPSSSHA384 = 0x080a;
inline constexpr uint16_t kSchemeRSAPSSPSSSHA512 = 0x080b;

// The TLS named-group code of an EC key's curve (P-256 23, P-384 24, P-521 25), 0 for others.
uint16_t keyGroup(EVP_PKEY* key);

// True when KEY can sign with one of SCHEMES (TLS SignatureScheme codes). TLS13 applies the
// stricter TLS 1.3 rules: RSA only with PSS, ECDSA only with the scheme of the key's curve.
bool keySuitsSchemes(EVP_PKEY* key, const std::vector<uint16_t>& schemes, bool tls13);

// The TLS 1.2-and-earlier cipher suite authentication (NID_auth_rsa, NID_auth_ecdsa) KEY serves,
// NID_undef for none.
int cipherAuthFor(EVP_PKEY* key);

// Makes CERT (leaf, chain and key) the certificate of one connection, or of a context.
bool useCertificate(SSL* ssl, const TLSCertificate& cert);
bool useCertificate(SSL_CTX* ctx, const TLSCertificate& cert);

}  // namespace fg
