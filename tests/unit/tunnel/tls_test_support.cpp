/*
 * Builds X.509 certificates and keys in memory for TLS tests, and runs client/server handshakes
 * without sockets. makeCert makes a key and fills in the serial, validity, subject and extensions.
 * It signs with the issuer's key, or with its own key when there is no issuer, then exports PEM
 * and DER copies. pki builds one shared set once, in which each leaf points to a CA made earlier
 * in the same set. plainCtx puts a TestCert into an SSL_CTX that does not verify, and runHandshake
 * alternates the two sides' handshake steps over a BIO pair, recording the failing side's error
 * text.
 */
#include "tls_test_support.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include "tunnel/tls_error.h"

namespace fg::testing_tls {

namespace {

// OpenSSL's generators return null on failure, so the result can be empty even for a listed kind.
EvpPkeyPtr newKey(KeyKind kind) {
    switch (kind) {
        case KeyKind::P256: return EvpPkeyPtr(EVP_EC_gen("P-256"));
        case KeyKind::P384: return EvpPkeyPtr(EVP_EC_gen("P-384"));
        case KeyKind::RSA1024: return EvpPkeyPtr(EVP_RSA_gen(1024));
        case KeyKind::RSA2048: return EvpPkeyPtr(EVP_RSA_gen(2048));
    }
    return nullptr;
}

// The context names the issuer so the authority key identifier can copy the issuer's subject key
// identifier. A value that fails to parse adds nothing and raises no error here.
void addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext) {
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
}

// The BIO keeps ownership of the buffer, so the bytes are copied out before the BIO is freed.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(len));
}

}  // namespace

TestCert makeCert(const CertSpec& wanted) {
    TestCert out;
    out.key = newKey(wanted.key);
    out.cert.reset(X509_new());
    X509* x = out.cert.get();
    // A version value of 2 means X.509 v3, which the extensions below require.
    X509_set_version(x, 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the serial positive as a DER INTEGER; for example, a first byte
    // of 0xff becomes 0x7f.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
    BN_free(bn);
    // The certificate is valid from one hour before creation until one day after, so small clock
    // differences cannot make it not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(wanted.cn.c_str()), -1, -1, 0);
    // With no issuer, the certificate's own subject, already holding its CN, becomes the issuer
    // name.
    X509* issuer = wanted.issuer ? wanted.issuer->cert.get() : x;
    X509_set_issuer_name(x, X509_get_subject_name(issuer));
    X509_set_pubkey(x, out.key.get());
    if (wanted.isCA) {
        addExt(x, issuer, NID_basic_constraints, "critical,CA:TRUE");
        addExt(x, issuer, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
    } else {
        addExt(x, issuer, NID_basic_constraints, "critical,CA:FALSE");
    }
    // Every certificate made here gets a key identifier, so a leaf's "keyid:always" always finds
    // one on its CA.
    addExt(x, issuer, NID_subject_key_identifier, "hash");
    if (wanted.issuer) addExt(x, issuer, NID_authority_key_identifier, "keyid:always");
    std::string san;
    for (const auto& d : wanted.dns) san += (san.empty() ? "" : ",") + ("DNS:" + d);
    for (const auto& ip : wanted.ips) san += (san.empty() ? "" : ",") + ("IP:" + ip);
    if (!san.empty()) addExt(x, issuer, NID_subject_alt_name, san);
    EVP_PKEY* signer = wanted.issuer ? wanted.issuer->key.get() : out.key.get();
    // Signing comes after every field and extension is set, because any later change would break
    // the signature.
    X509_sign(x, signer, EVP_sha256());
    // Filled here, before tests share the certificate between threads: OpenSSL fills this cache
    // lazily behind a flag it reads without a lock.
    X509_check_purpose(x, -1, 0);

    BioPtr certBio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(certBio.get(), x);
    out.certPem = bioText(certBio.get());
    BioPtr keyBio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(keyBio.get(), out.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    out.keyPem = bioText(keyBio.get());
    unsigned char* der = nullptr;
    int len = i2d_X509(x, &der);
    // i2d_X509 allocates the DER buffer; its bytes are copied into the string and the buffer is
    // then released.
    out.der.assign(reinterpret_cast<char*>(der), static_cast<size_t>(len));
    OPENSSL_free(der);
    return out;
}

CertKeyPair pairOf(const TestCert& cert, const std::string& name, const std::string& chainPem) {
    // The key name is the certificate name plus ".key"; chainPem comes after the leaf, so the leaf
    // stays first.
    return CertKeyPair{name, name + ".key", cert.certPem + chainPem, cert.keyPem, ""};
}

CertItem caItem(const std::string& pem, const std::string& name) {
    return CertItem{name, pem};
}

SslCtxPtr plainCtx(bool server, const TestCert* cert, const std::vector<const TestCert*>& chain) {
    SslCtxPtr ctx(SSL_CTX_new(server ? TLS_server_method() : TLS_client_method()));
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    if (cert) {
        SSL_CTX_use_certificate(ctx.get(), cert->cert.get());
        SSL_CTX_use_PrivateKey(ctx.get(), cert->key.get());
        for (const TestCert* c : chain) {
            // add0 takes over the reference it is given, so the extra reference keeps the
            // TestCert's own pointer valid after the context frees its chain.
            X509_up_ref(c->cert.get());
            SSL_CTX_add0_chain_cert(ctx.get(), c->cert.get());
        }
    }
    return ctx;
}

Handshake runHandshake(SSL* client, SSL* server) {
    BIO* clientBio = nullptr;
    BIO* serverBio = nullptr;
    // A size of 0 selects the pair's default buffer size; each SSL then uses one end for both
    // reading and writing.
    BIO_new_bio_pair(&clientBio, 0, &serverBio, 0);
    SSL_set_bio(client, clientBio, clientBio);
    SSL_set_bio(server, serverBio, serverBio);
    SSL_set_connect_state(client);
    SSL_set_accept_state(server);

    Handshake result;
    bool clientDone = false, serverDone = false, failed = false;
    auto step = [&](SSL* ssl, bool& done, std::string& error) {
        if (done || failed) return;
        int ret = SSL_do_handshake(ssl);
        if (ret == 1) {
            done = true;
            return;
        }
        int err = SSL_get_error(ssl, ret);
        // Wanting I/O means this side waits for bytes from its peer, so control passes back to the
        // loop and the other side runs.
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return;
        error = tlsErrorText(ssl);
        failed = true;
    };
    // Fifty rounds bound the loop if neither side progresses; once one side fails, neither side is
    // stepped again.
    for (int round = 0; round < 50 && !failed && !(clientDone && serverDone); ++round) {
        step(client, clientDone, result.clientError);
        step(server, serverDone, result.serverError);
    }
    // The error queue is emptied so checks later in the test see no errors left over from this
    // handshake.
    ERR_clear_error();
    result.ok = clientDone && serverDone && !failed;
    if (result.ok) {
        char byte = 'x';
        SSL_write(server, &byte, 1);
        SSL_read(client, &byte, 1);
        ERR_clear_error();
    }
    return result;
}

std::string peerName(SSL* ssl) {
    X509* peer = SSL_get0_peer_certificate(ssl);
    if (!peer) return {};
    // A CN longer than the buffer is truncated; a subject without a CN leaves the buffer empty.
    char buf[256] = {0};
    X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, buf, sizeof buf);
    return buf;
}

const Pki& pki() {
    // Built on the first call; the pointer is never deleted, so returned references stay valid
    // until the process ends.
    static const Pki* made = [] {
        auto* p = new Pki;
        // The CAs are made first because the leaves below store their addresses as issuers, and
        // those addresses stay fixed inside the heap object.
        p->ca = makeCert({"Test CA", {}, {}, true, nullptr});
        p->otherCa = makeCert({"Other CA", {}, {}, true, nullptr});
        p->server = makeCert({"server", {"server.test"}, {"127.0.0.1"}, false, &p->ca});
        p->serverDns = makeCert({"server-dns", {"server.test"}, {}, false, &p->ca});
        p->serverB = makeCert({"b", {"b.test"}, {}, false, &p->ca});
        p->serverRsa =
            makeCert({"server-rsa", {"server.test"}, {}, false, &p->ca, KeyKind::RSA2048});
        p->client = makeCert({"client", {}, {}, false, &p->ca});
        p->weakClient = makeCert({"weak-client", {}, {}, false, &p->ca, KeyKind::RSA1024});
        p->stranger = makeCert({"stranger", {"server.test"}, {}, false, &p->otherCa});
        p->selfSigned = makeCert({"self", {"server.test"}, {"127.0.0.1"}, false, nullptr});
        return p;
    }();
    return *made;
}

}  // namespace fg::testing_tls
