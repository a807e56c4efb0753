#include "config/pkcs8_decrypt.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>

#include "common/openssl.h"

namespace fg {

namespace {

using X509SigPtr = std::unique_ptr<X509_SIG, OpenSSLFree<X509_SIG_free>>;
using Pkcs8InfoPtr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, OpenSSLFree<PKCS8_PRIV_KEY_INFO_free>>;

Error failure(std::string text) { return Error{std::move(text), 0}; }

// The short name of OBJ ("PBES2"), or its dotted number when the library has no name for it.
std::string objectName(const ASN1_OBJECT* obj) {
    char text[128];
    const int n = OBJ_obj2txt(text, sizeof text, obj, 0);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof text) return "unknown";
    return std::string(text, static_cast<size_t>(n));
}

// Whether all of DER is one PrivateKeyInfo.
bool isPrivateKeyInfo(const std::string& der) {
    const auto* start = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* p = start;
    Pkcs8InfoPtr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
    ERR_clear_error();
    return info && p == start + der.size();
}

}  // namespace

Result<std::string> decryptPkcs8(std::string_view der, std::string_view passphrase) {
    if (der.size() > LONG_MAX || passphrase.size() > INT_MAX) {
        return std::unexpected(failure("encrypted key or pass phrase too large"));
    }
    const auto* start = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* p = start;
    X509SigPtr sig(d2i_X509_SIG(nullptr, &p, static_cast<long>(der.size())));
    ERR_clear_error();
    if (!sig || p != start + der.size()) {
        return std::unexpected(failure("encrypted private key is not a PKCS #8 EncryptedPrivateKeyInfo"));
    }
    X509_ALGOR* scheme = nullptr;
    ASN1_OCTET_STRING* data = nullptr;
    X509_SIG_getm(sig.get(), &scheme, &data);

    // The library derives the key (and IV) from the pass phrase and the scheme's parameters and
    // sets up the cipher they name.
    const std::string phrase(passphrase);
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_PBE_CipherInit_ex(scheme->algorithm, phrase.c_str(), static_cast<int>(phrase.size()),
                                      scheme->parameter, ctx.get(), 0, keyDecryptionContext(),
                                      nullptr) != 1) {
        return std::unexpected(failure("cannot use the key's encryption (" +
                                       objectName(scheme->algorithm) +
                                       "): " + takeOpenSSLErrors()));
    }
    auto plain = decryptPadded(
        ctx.get(),
        std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                         static_cast<size_t>(ASN1_STRING_length(data))),
        static_cast<size_t>(EVP_CIPHER_CTX_get_block_size(ctx.get())));
    if (!plain) return plain;
    // The right pass phrase always gives a PrivateKeyInfo; anything else came from a wrong one.
    if (!isPrivateKeyInfo(*plain)) return std::unexpected(failure(std::string(kIncorrectPassword)));
    return plain;
}

}  // namespace fg
