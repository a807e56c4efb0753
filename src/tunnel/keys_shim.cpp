// Placeholder until key pair assembly, PEM decoding and the OpenSSL wrappers land.
#include "tunnel/keys_shim.h"

#include <openssl/err.h>
#include <openssl/pem.h>

namespace fg {

// Drains the calling thread's whole OpenSSL error queue, oldest first, joining the reason strings
// with "; ". A code without a reason string reads "error", and FALLBACK is returned only when the
// queue was already empty.
std::string takeOpenSSLErrors(const std::string& fallback) {
    std::string text;
    while (unsigned long code = ERR_get_error()) {
        const char* reason = ERR_reason_error_string(code);
        if (!text.empty()) text += "; ";
        text += reason ? reason : "error";
    }
    return text.empty() ? fallback : text;
}

// Parses every CERTIFICATE block of CERTPEM into the chain in input order, so the leaf must come
// first. Other block types are skipped, but a CERTIFICATE block that fails to parse fails the
// whole call.
Result<TLSCertificate> X509KeyPair(std::string_view certPem, std::string_view keyPem,
                                   const std::string& passphrase) {
    TLSCertificate out;
    size_t pos = 0;
    while (auto block = decodePem(certPem, pos)) {
        if (block->type != "CERTIFICATE") continue;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(block->bytes.data());
        X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(block->bytes.size())));
        if (!cert) return std::unexpected(Error{"tls: failed to parse certificate"});
        out.chain.push_back(std::move(cert));
    }
    if (out.chain.empty()) return std::unexpected(Error{"tls: no certificate in input"});
    // Takes the first private key PEM_read_bio_PrivateKey finds. With no callback, the copied,
    // null-terminated passphrase serves as the password of an encrypted key.
    BioPtr bio(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
    std::string pass = passphrase;
    out.key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, pass.data()));
    ERR_clear_error();
    if (!out.key) return std::unexpected(Error{"tls: no private key in input"});
    if (X509_check_private_key(out.chain[0].get(), out.key.get()) != 1) {
        ERR_clear_error();
        return std::unexpected(Error{"tls: private key does not match public key"});
    }
    return out;
}

// POS is where the search starts and, on return, just past the returned block. A BEGIN marker that
// does not open a readable block is skipped, and the search goes on 11 bytes later, just past
// "-----BEGIN ".
std::optional<PemBlock> decodePem(std::string_view text, size_t& pos) {
    while (pos < text.size()) {
        size_t begin = text.find("-----BEGIN ", pos);
        if (begin == std::string_view::npos) break;
        std::string_view from = text.substr(begin);
        BioPtr bio(BIO_new_mem_buf(from.data(), static_cast<int>(from.size())));
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long len = 0;
        int ok = PEM_read_bio(bio.get(), &name, &header, &data, &len);
        ERR_clear_error();
        if (ok != 1) {
            pos = begin + 11;
            continue;
        }
        PemBlock block{name, {}, std::string(reinterpret_cast<char*>(data), len)};
        if (header && *header) block.headers.emplace_back("header", header);
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
        // The BIO holds the text from BEGIN on, so its unread bytes are TEXT's tail. For example,
        // a 100-byte text with 20 bytes unread puts POS at 80.
        pos = text.size() - BIO_ctrl_pending(bio.get());
        return block;
    }
    pos = text.size();
    return std::nullopt;
}

// Adds only CERTIFICATE blocks without headers. Blocks that fail to parse or to be added are
// skipped, so the count can be below the number of blocks.
size_t AppendCertsFromPEM(X509_STORE* pool, std::string_view pemText) {
    size_t added = 0;
    size_t pos = 0;
    while (auto block = decodePem(pemText, pos)) {
        if (block->type != "CERTIFICATE" || !block->headers.empty()) continue;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(block->bytes.data());
        X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(block->bytes.size())));
        if (!cert) continue;
        if (X509_STORE_add_cert(pool, cert.get()) == 1) ++added;
        ERR_clear_error();
    }
    return added;
}

std::string_view trimSpace(std::string_view s) {
    constexpr std::string_view space = " \t\n\v\f\r";
    size_t first = s.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    // Example "  ab\n": the first non-space is at 2 and the last at 3, so the length is 2 and the
    // result is "ab".
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

}  // namespace fg
