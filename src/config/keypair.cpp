/*
 * Turns a certificate text and a key text into a chain and a private key: the first PEM block of
 * the key text is decrypted if it is encrypted, every certificate block is parsed in order, and
 * the key must match the leaf's public key. Key errors, including a wrong pass phrase, come before
 * any certificate error, while a key text with no PEM block is reported only after the certificate
 * text has parsed.
 */
#include "config/keypair.h"

#include <openssl/err.h>

#include "config/pem.h"
#include "config/pem_decrypt.h"
#include "config/pkcs8_decrypt.h"
#include "config/x509_parse.h"

namespace fg {

namespace {

Error failure(std::string text) { return Error{std::move(text), 0}; }

bool isPrivateKeyType(std::string_view type) {
    return type == "PRIVATE KEY" || type.ends_with(" PRIVATE KEY");
}

// The key block, decrypted when it is encrypted (a "DEK-Info" header, or an "ENCRYPTED PRIVATE
// KEY" block); nothing when the text holds no block.
Result<std::optional<PemBlock>> keyInput(std::string_view keyPem, const std::string& passphrase,
                                         const PassphraseSupplier& supplier) {
    size_t pos = 0;
    std::optional<PemBlock> block = decodePem(keyPem, pos);
    if (!block) return block;
    const bool legacy = block->header("DEK-Info").has_value();
    if (!legacy && block->type != "ENCRYPTED PRIVATE KEY") return block;

    std::string phrase = passphrase;
    // The supplier is asked only when no pass phrase was given; its error ends the call unchanged.
    if (phrase.empty() && supplier) {
        auto supplied = supplier();
        if (!supplied) return std::unexpected(supplied.error());
        phrase = std::move(*supplied);
    }
    auto plain = legacy ? decryptLegacyPem(*block, phrase) : decryptPkcs8(block->bytes, phrase);
    if (!plain) return std::unexpected(plain.error());
    // A legacy block keeps its type; encrypted PKCS #8 holds a plain PKCS #8 key.
    return PemBlock{legacy ? block->type : "PRIVATE KEY", {}, std::move(*plain)};
}

Result<std::vector<X509Ptr>> certificateChain(std::string_view certPem) {
    std::vector<X509Ptr> chain;
    size_t pos = 0;
    // decodePem moves POS past each block it returns, and blocks of other types are skipped
    // without being counted.
    while (auto block = decodePem(certPem, pos)) {
        if (block->type != "CERTIFICATE") continue;
        auto cert = parseCertificateDer(block->bytes);
        if (!cert) {
            // The number is one more than the certificates parsed so far: with a key block between
            // two certificates, a bad second certificate is reported as certificate 2.
            return std::unexpected(failure("certificate " + std::to_string(chain.size() + 1) +
                                           " of the certificate text does not parse: " +
                                           cert.error().text));
        }
        chain.push_back(std::move(*cert));
    }
    if (chain.empty()) return std::unexpected(failure("no CERTIFICATE PEM block in the certificate text"));
    return chain;
}

}  // namespace

Result<TLSCertificate> x509KeyPair(std::string_view certPem, std::string_view keyPem,
                                   const std::string& passphrase,
                                   const PassphraseSupplier& supplier) {
    auto key = keyInput(keyPem, passphrase, supplier);
    if (!key) return std::unexpected(key.error());

    auto chain = certificateChain(certPem);
    if (!chain) return std::unexpected(chain.error());

    if (!*key) return std::unexpected(failure("no PEM block in the private key text"));
    const PemBlock& block = **key;
    // The type checked is that of the first block of the key text, so a key text that starts with
    // a certificate block is refused here.
    if (!isPrivateKeyType(block.type)) {
        return std::unexpected(failure("the private key text starts with a \"" + block.type +
                                       "\" PEM block, not a private key"));
    }
    auto pkey = parsePrivateKeyDer(block.bytes, block.type);
    if (!pkey) return std::unexpected(pkey.error());

    EVP_PKEY* pub = X509_get0_pubkey(chain->front().get());
    const bool matches = pub != nullptr && EVP_PKEY_eq(pub, pkey->get()) == 1;
    // Clears whatever the key comparison left on the thread's error queue, so it cannot show up in
    // a later error text.
    ERR_clear_error();
    if (!matches) {
        return std::unexpected(failure("private key does not match the certificate's public key"));
    }
    return TLSCertificate{std::move(*chain), std::move(*pkey)};
}

}  // namespace fg
