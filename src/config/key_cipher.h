// What the two encrypted private key formats share: the wrong-pass-phrase error text, the library
// context their ciphers come from, and the decryption of block-cipher data whose padding shows
// whether the pass phrase was right. Thread-safe, no state besides the context (made once).
#pragma once

#include <openssl/evp.h>
#include <openssl/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace fg {

// The one error text of a wrong pass phrase; the loading step prompts again only on this text.
inline constexpr std::string_view kIncorrectPassword = "x509: decryption password incorrect";

// Bytes of a secret (a derived key, a decrypted key), wiped when they go out of scope.
class SecretBytes {
public:
    explicit SecretBytes(size_t size) : bytes_(size) {}
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes();
    unsigned char* data() { return bytes_.data(); }
    unsigned char& operator[](size_t i) { return bytes_[i]; }
    size_t size() const { return bytes_.size(); }

private:
    std::vector<unsigned char> bytes_;
};

// A library context of its own with the default and legacy providers, so that keys written with
// single DES (or another legacy cipher) still open while the legacy algorithms never become
// available to the TLS contexts. Null only when the library cannot make one.
OSSL_LIB_CTX* keyDecryptionContext();

// Runs CTX, set up for decryption, over DATA with the library's padding off, then checks and strips
// PKCS #7 padding (N bytes of value N, 1 <= N <= BLOCKSIZE). Data that is not a whole number of
// blocks gives its own error; a padding mismatch, which is how a wrong pass phrase shows, gives
// exactly kIncorrectPassword. A BLOCKSIZE of 1 (a stream cipher) has no padding to check.
Result<std::string> decryptPadded(EVP_CIPHER_CTX* ctx, std::string_view data, size_t blockSize);

}  // namespace fg
