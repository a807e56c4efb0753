// Placeholder until key pair assembly, PEM decoding and the OpenSSL wrappers land.
#include "tunnel/keys_shim.h"

#include <openssl/err.h>
#include <openssl/pem.h>

namespace fg {

Result<TLSCertificate> X509KeyPair(std::string_view certPem, std::string_view keyPem,
                                   std::string_view passphrase) {
    TLSCertificate out;
    std::string_view rest = certPem;
    while (auto block = pemDecode(rest)) {
        if (block->type != "CERTIFICATE") continue;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(block->bytes.data());
        X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(block->bytes.size())));
        if (!cert) return std::unexpected(Error{"tls: failed to parse certificate"});
        out.chain.push_back(std::move(cert));
    }
    if (out.chain.empty()) return std::unexpected(Error{"tls: failed to find any PEM data in certificate input"});
    BioPtr bio(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
    std::string pass(passphrase);
    out.key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, pass.data()));
    ERR_clear_error();
    if (!out.key) return std::unexpected(Error{"tls: failed to find any PEM data in key input"});
    if (X509_check_private_key(out.chain[0].get(), out.key.get()) != 1) {
        ERR_clear_error();
        return std::unexpected(Error{"tls: private key does not match public key"});
    }
    return out;
}

std::optional<PemBlock> pemDecode(std::string_view& rest) {
    for (;;) {
        size_t begin = rest.find("-----BEGIN ");
        if (begin == std::string_view::npos) {
            rest = {};
            return std::nullopt;
        }
        std::string_view from = rest.substr(begin);
        BioPtr bio(BIO_new_mem_buf(from.data(), static_cast<int>(from.size())));
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long len = 0;
        int ok = PEM_read_bio(bio.get(), &name, &header, &data, &len);
        ERR_clear_error();
        if (ok != 1) {
            rest = rest.substr(begin + 11);
            continue;
        }
        PemBlock block{name, header && *header, std::string(reinterpret_cast<char*>(data), len)};
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
        size_t left = BIO_ctrl_pending(bio.get());
        rest = from.substr(from.size() - left);
        return block;
    }
}

bool appendCertsFromPEM(X509_STORE* store, std::string_view pem) {
    bool added = false;
    while (auto block = pemDecode(pem)) {
        if (block->type != "CERTIFICATE" || block->hasHeaders) continue;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(block->bytes.data());
        X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(block->bytes.size())));
        if (!cert) continue;
        if (X509_STORE_add_cert(store, cert.get()) == 1) added = true;
        ERR_clear_error();
    }
    return added;
}

}  // namespace fg
