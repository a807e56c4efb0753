/*
 * Decrypts a PEM block encrypted the traditional OpenSSL way. The DEK-Info header is split at its
 * first comma into a cipher name, which must be listed in kCiphers, and a hex IV, which must be
 * one cipher block long. The pass phrase and IV then give the key through EVP_BytesToKey. A cipher
 * context is set up with that key, and decryptPadded from key_cipher.h decrypts the content with
 * the block size. Each failure before that is an Error with code 0 naming the bad part.
 */
#include "config/pem_decrypt.h"

#include <openssl/err.h>

#include <climits>
#include <optional>

#include "common/openssl.h"
#include "config/key_cipher.h"

namespace fg {

namespace {

struct LegacyCipher {
    std::string_view name;  // as written in DEK-Info, matched exactly
    // The length in bytes that the DEK-Info IV must have.
    size_t blockSize;
};

constexpr LegacyCipher kCiphers[] = {
    {"DES-CBC", 8},      {"DES-EDE3-CBC", 8}, {"AES-128-CBC", 16},
    {"AES-192-CBC", 16}, {"AES-256-CBC", 16},
};

std::optional<std::string> decodeHex(std::string_view hex) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // Two hex digits of either case make one byte, so "0aFF" gives 0x0A and 0xFF; an odd count or
    // any other character gives nothing.
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi << 4 | lo));
    }
    return out;
}

Error failure(std::string text) { return Error{std::move(text), 0}; }

}  // namespace

Result<std::string> decryptLegacyPem(const PemBlock& block, std::string_view passphrase) {
    // A block without DEK-Info reads as an empty header, which has no comma and so fails as
    // malformed.
    const std::string dek = block.header("DEK-Info").value_or("");
    const size_t comma = dek.find(',');
    if (comma == std::string::npos) {
        return std::unexpected(failure("malformed DEK-Info header \"" + dek + "\""));
    }
    const std::string_view mode = std::string_view(dek).substr(0, comma);
    const std::string_view hexIV = std::string_view(dek).substr(comma + 1);

    const LegacyCipher* known = nullptr;
    for (const auto& c : kCiphers) {
        if (c.name == mode) known = &c;
    }
    if (known == nullptr) {
        return std::unexpected(failure("unsupported DEK-Info cipher \"" + std::string(mode) + "\""));
    }
    const auto iv = decodeHex(hexIV);
    if (!iv) {
        return std::unexpected(failure("malformed DEK-Info IV \"" + std::string(hexIV) + "\""));
    }
    // "AES-128-CBC,00112233445566778899AABBCCDDEEFF" passes: 32 hex digits give 16 bytes, the AES
    // block size, while the DES ciphers take 16 digits.
    if (iv->size() != known->blockSize) {
        return std::unexpected(failure("DEK-Info IV has " + std::to_string(iv->size()) +
                                       " bytes, " + std::string(mode) + " needs " +
                                       std::to_string(known->blockSize)));
    }
    // EVP_BytesToKey takes the pass phrase length as an int.
    if (passphrase.size() > INT_MAX) return std::unexpected(failure("pass phrase too large"));

    // Clearing the queue first means the error texts taken below come from this attempt only.
    ERR_clear_error();
    EvpCipherPtr cipher(EVP_CIPHER_fetch(keyDecryptionContext(), std::string(mode).c_str(), nullptr));
    if (!cipher) {
        return std::unexpected(failure("cipher " + std::string(mode) + " is not available: " +
                                       takeOpenSSLErrors()));
    }
    const auto* ivBytes = reinterpret_cast<const unsigned char*>(iv->data());
    SecretBytes key(static_cast<size_t>(EVP_CIPHER_get_key_length(cipher.get())));
    // The IV bytes serve as the salt, of which EVP_BytesToKey reads 8; no IV is derived (null
    // output) since DEK-Info supplies it.
    if (EVP_BytesToKey(cipher.get(), EVP_md5(), ivBytes,
                       reinterpret_cast<const unsigned char*>(passphrase.data()),
                       static_cast<int>(passphrase.size()), 1, key.data(), nullptr) <= 0) {
        return std::unexpected(failure("key derivation failed: " + takeOpenSSLErrors()));
    }
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex2(ctx.get(), cipher.get(), key.data(), ivBytes, nullptr) != 1) {
        return std::unexpected(failure("decryption failed: " + takeOpenSSLErrors()));
    }
    return decryptPadded(ctx.get(), block.bytes, known->blockSize);
}

}  // namespace fg
