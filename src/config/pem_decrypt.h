// Legacy PEM decryption: a block carrying "DEK-Info: CIPHER,HEXIV" (the encryption OpenSSL writes
// for traditional keys) decrypted with a pass phrase. The key is derived with EVP_BytesToKey (MD5,
// one iteration, the first 8 bytes of the IV as salt); ciphers DES-CBC, DES-EDE3-CBC and
// AES-128/192/256-CBC; the block padding is checked (see key_cipher.h), and a mismatch, which is how
// a wrong pass phrase shows, gives exactly kIncorrectPassword. Thread-safe, no state of its own.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "config/key_cipher.h"
#include "config/pem.h"

namespace fg {

// The decrypted content of BLOCK, which must carry a "DEK-Info" header.
Result<std::string> decryptLegacyPem(const PemBlock& block, std::string_view passphrase);

}  // namespace fg
