#include "config/pem_decrypt.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>

#include <climits>
#include <optional>
#include <vector>

#include "common/openssl.h"

namespace fg {

namespace {

struct LegacyCipher {
    std::string_view name;  // as written in DEK-Info, matched exactly
    size_t blockSize;
};

constexpr LegacyCipher kCiphers[] = {
    {"DES-CBC", 8},      {"DES-EDE3-CBC", 8}, {"AES-128-CBC", 16},
    {"AES-192-CBC", 16}, {"AES-256-CBC", 16},
};

// Single DES lives only in OpenSSL 3's "legacy" provider, which is not loaded by default. Keys
// written with "-des" must still open, so the ciphers of this unit are fetched from a library
// context of their own holding the legacy and default providers. Keeping it private means the
// legacy algorithms never become available to the TLS contexts. Created once, on first use, and
// kept for the life of the process.
OSSL_LIB_CTX* decryptionContext() {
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

std::optional<std::string> decodeHex(std::string_view hex) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi << 4 | lo));
    }
    return out;
}

// Wipes a secret buffer when it goes out of scope.
struct Cleansed {
    std::vector<unsigned char>& buf;
    ~Cleansed() { OPENSSL_cleanse(buf.data(), buf.size()); }
};

Error failure(std::string text) { return Error{std::move(text), 0}; }

}  // namespace

Result<std::string> decryptLegacyPem(const PemBlock& block, std::string_view passphrase) {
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
    if (iv->size() != known->blockSize) {
        return std::unexpected(failure("DEK-Info IV has " + std::to_string(iv->size()) +
                                       " bytes, " + std::string(mode) + " needs " +
                                       std::to_string(known->blockSize)));
    }
    const std::string& data = block.bytes;
    if (data.size() > INT_MAX / 2 || passphrase.size() > INT_MAX) {
        return std::unexpected(failure("encrypted key or pass phrase too large"));
    }
    if (data.empty() || data.size() % known->blockSize != 0) {
        return std::unexpected(failure("encrypted key data is not a whole number of " +
                                       std::to_string(known->blockSize) + "-byte blocks"));
    }

    ERR_clear_error();
    EvpCipherPtr cipher(EVP_CIPHER_fetch(decryptionContext(), std::string(mode).c_str(), nullptr));
    if (!cipher) {
        return std::unexpected(failure("cipher " + std::string(mode) + " is not available: " +
                                       takeOpenSSLErrors()));
    }
    const auto* ivBytes = reinterpret_cast<const unsigned char*>(iv->data());
    std::vector<unsigned char> key(static_cast<size_t>(EVP_CIPHER_get_key_length(cipher.get())));
    Cleansed keyWipe{key};
    if (EVP_BytesToKey(cipher.get(), EVP_md5(), ivBytes,
                       reinterpret_cast<const unsigned char*>(passphrase.data()),
                       static_cast<int>(passphrase.size()), 1, key.data(), nullptr) <= 0) {
        return std::unexpected(failure("key derivation failed: " + takeOpenSSLErrors()));
    }

    std::vector<unsigned char> plain(data.size() + known->blockSize);
    Cleansed plainWipe{plain};
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int len = 0, tail = 0;
    if (!ctx || EVP_DecryptInit_ex2(ctx.get(), cipher.get(), key.data(), ivBytes, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_DecryptUpdate(ctx.get(), plain.data(), &len,
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &tail) != 1) {
        return std::unexpected(failure("decryption failed: " + takeOpenSSLErrors()));
    }
    const size_t total = static_cast<size_t>(len + tail);

    // PKCS #7 padding: N bytes of value N, 1 <= N <= block size. Anything else means the pass
    // phrase was wrong.
    const size_t pad = total == 0 ? 0 : plain[total - 1];
    if (pad == 0 || pad > known->blockSize || pad > total) {
        return std::unexpected(failure(std::string(kIncorrectPassword)));
    }
    for (size_t i = total - pad; i < total; ++i) {
        if (plain[i] != pad) return std::unexpected(failure(std::string(kIncorrectPassword)));
    }
    return std::string(reinterpret_cast<const char*>(plain.data()), total - pad);
}

}  // namespace fg
