/*
 * Holds the key-decryption pieces shared by both encrypted key formats: wiping of secret buffers,
 * a process-wide library context with the default and legacy providers, and block decryption that
 * strips PKCS #7 padding itself, so that a wrong pass phrase can be told apart by its padding.
 */
#include "config/key_cipher.h"

#include <openssl/crypto.h>
#include <openssl/provider.h>

#include <climits>

#include "common/openssl.h"

namespace fg {

namespace {

Error failure(std::string text) { return Error{std::move(text), 0}; }

}  // namespace

SecretBytes::~SecretBytes() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

OSSL_LIB_CTX* keyDecryptionContext() {
    // Created on first use and kept for the life of the process.
    static OSSL_LIB_CTX* const ctx = [] {
        OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
        if (c != nullptr) {
            // A provider that fails to load only makes its ciphers unavailable; fetching reports it.
            OSSL_PROVIDER_load(c, "default");
            OSSL_PROVIDER_load(c, "legacy");
        }
        return c;
    }();
    return ctx;
}

Result<std::string> decryptPadded(EVP_CIPHER_CTX* ctx, std::string_view data, size_t blockSize) {
    if (blockSize == 0) blockSize = 1;
    // Keeps data.size() + blockSize and the int length handed to the cipher in range.
    if (data.size() > INT_MAX / 2) return std::unexpected(failure("encrypted key too large"));
    if (data.empty() || data.size() % blockSize != 0) {
        return std::unexpected(failure("encrypted key data is not a whole number of " +
                                       std::to_string(blockSize) + "-byte blocks"));
    }
    SecretBytes plain(data.size() + blockSize);
    int len = 0, tail = 0;
    if (EVP_CIPHER_CTX_set_padding(ctx, 0) != 1 ||
        EVP_DecryptUpdate(ctx, plain.data(), &len, reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx, plain.data() + len, &tail) != 1) {
        return std::unexpected(failure("decryption failed: " + takeOpenSSLErrors()));
    }
    const size_t total = static_cast<size_t>(len + tail);
    // A stream cipher, or a block size of 0 taken as 1, returns every byte without a padding
    // check.
    if (blockSize == 1) return std::string(reinterpret_cast<const char*>(plain.data()), total);

    // With an 8-byte block and 16 bytes out ending in 03, the last three bytes must all be 03 and
    // 13 bytes are returned; a last byte of 0 or above 8 gives the wrong-pass-phrase error.
    const size_t pad = total == 0 ? 0 : plain[total - 1];
    if (pad == 0 || pad > blockSize || pad > total) {
        return std::unexpected(failure(std::string(kIncorrectPassword)));
    }
    for (size_t i = total - pad; i < total; ++i) {
        if (plain[i] != pad) return std::unexpected(failure(std::string(kIncorrectPassword)));
    }
    return std::string(reinterpret_cast<const char*>(plain.data()), total - pad);
}

}  // namespace fg
