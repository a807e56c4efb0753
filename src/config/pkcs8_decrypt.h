// Encrypted PKCS #8 keys: the DER of an "ENCRYPTED PRIVATE KEY" block (EncryptedPrivateKeyInfo,
// what `openssl genpkey -aes256`, `openssl pkey -aes256` and `openssl pkcs8 -topk8` write)
// decrypted with a pass phrase. Any scheme the library derives a key for: PBES2 with PBKDF2 or
// scrypt and AES (OpenSSL 3's default), and the older PBES1 and PKCS #12 ones. A wrong pass phrase
// gives exactly kIncorrectPassword, both when it breaks the padding and when (once in a few
// hundred) it decrypts to bytes that are no PrivateKeyInfo; a scheme or parameters the library
// cannot use give their own error. Thread-safe, no state of its own.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "config/key_cipher.h"

namespace fg {

// The PrivateKeyInfo DER inside the EncryptedPrivateKeyInfo DER.
Result<std::string> decryptPkcs8(std::string_view der, std::string_view passphrase);

}  // namespace fg
