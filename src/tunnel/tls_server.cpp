/*
 * Builds one server context per tunnel and, when several certificates load, picks one per
 * handshake. buildServerTLS runs the steps in order: load pairs, create the context, isolate
 * sessions, set client authentication, apply custom settings, then install certificates. With two
 * or more certificates the list is attached to the context, and chooseCertificate runs on each
 * ClientHello. It parses the hello into a HelloView through readHello and takes the first
 * certificate that suits passes. The header's promise that a failed pair is only warned about
 * holds because loadCertificates skips it.
 */
#include "tunnel/tls_server.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/tls1.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "config/keypair.h"
#include "common/ascii_case.h"
#include "tunnel/ca_pool.h"
#include "tunnel/cert_choice.h"
#include "tunnel/ctx_data.h"
#include "tunnel/pinning.h"
#include "tunnel/system_roots.h"
#include "tunnel/tls_apply.h"
#include "tunnel/tls_custom.h"

namespace fg {

namespace {

// Owned by the context through attachToCtx, so the callback's pointer stays valid for the
// context's life.
struct ServerCerts {
    std::vector<TLSCertificate> certs;
};

// Reads a big-endian 16-bit value, as TLS encodes lengths: bytes 0x01 0x02 give 258. P must hold
// two readable bytes.
uint16_t be16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// What of a client's hello bears on the choice of certificate.
struct HelloView {
    std::string serverName;
    // False when the extension is absent, which differs from present but empty: before TLS 1.3
    // suits checks the schemes only when they were sent.
    bool hasSigalgs = false;
    std::vector<uint16_t> sigalgs;
    bool hasGroups = false;
    std::vector<uint16_t> groups;
    bool offersTLS13 = false;
    std::vector<int> suiteAuths;  // authentication of each offered TLS 1.2-and-earlier suite
};

// The 16-bit values of a list that starts with a LENBYTES-long length.
bool readU16List(SSL* ssl, unsigned type, size_t lenBytes, std::vector<uint16_t>& out) {
    const unsigned char* p = nullptr;
    size_t len = 0;
    // An absent extension, or one too short for its own length, gives false and leaves OUT as it
    // was.
    if (SSL_client_hello_get0_ext(ssl, type, &p, &len) != 1 || len < lenBytes) return false;
    size_t listLen = lenBytes == 1 ? p[0] : be16(p);
    p += lenBytes;
    // A length claiming more than the extension holds is cut to what is there.
    listLen = std::min(listLen, len - lenBytes);
    // An odd trailing byte is skipped: with listLen 5, values at offsets 0 and 2 are read and byte
    // 4 is not.
    for (size_t i = 0; i + 1 < listLen; i += 2) out.push_back(be16(p + i));
    return true;
}

// Walks the server_name list (2-byte list length, then per entry a type byte, a 2-byte length and
// the name) for the first host_name. An absent or malformed extension gives an empty name, which
// suits treats as no constraint.
std::string readServerName(SSL* ssl) {
    const unsigned char* p = nullptr;
    size_t len = 0;
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_server_name, &p, &len) != 1 || len < 2) {
        return {};
    }
    size_t end = std::min<size_t>(len, 2 + be16(p));
    for (size_t i = 2; i + 3 <= end;) {
        unsigned nameType = p[i];
        size_t nameLen = be16(p + i + 1);
        // An entry running past the list ends the walk rather than reading beyond it.
        if (i + 3 + nameLen > end) break;
        if (nameType == TLSEXT_NAMETYPE_host_name) {
            return std::string(reinterpret_cast<const char*>(p + i + 3), nameLen);
        }
        i += 3 + nameLen;
    }
    return {};
}

HelloView readHello(SSL* ssl) {
    HelloView hello;
    hello.serverName = readServerName(ssl);
    hello.hasSigalgs = readU16List(ssl, TLSEXT_TYPE_signature_algorithms, 2, hello.sigalgs);
    hello.hasGroups = readU16List(ssl, TLSEXT_TYPE_supported_groups, 2, hello.groups);
    std::vector<uint16_t> versions;
    // supported_versions has a 1-byte length. Its absence leaves the list empty, which reads as no
    // TLS 1.3 offer.
    readU16List(ssl, TLSEXT_TYPE_supported_versions, 1, versions);
    hello.offersTLS13 =
        std::find(versions.begin(), versions.end(), kVersionTLS13) != versions.end();
    // Only suites this listener has enabled count: one it would refuse must not decide the key.
    const STACK_OF(SSL_CIPHER)* enabled = SSL_get_ciphers(ssl);
    const unsigned char* suites = nullptr;
    size_t suitesLen = SSL_client_hello_get0_ciphers(ssl, &suites);
    for (size_t i = 0; i + 1 < suitesLen; i += 2) {
        // Suites the library does not know give null and are skipped.
        const SSL_CIPHER* cipher = SSL_CIPHER_find(ssl, suites + i);
        if (cipher && sk_SSL_CIPHER_find(const_cast<STACK_OF(SSL_CIPHER)*>(enabled),
                                         const_cast<SSL_CIPHER*>(cipher)) >= 0) {
            hello.suiteAuths.push_back(SSL_CIPHER_get_auth_nid(cipher));
        }
    }
    return hello;
}

bool allowsTLS13(SSL* ssl) {
    long max = SSL_get_max_proto_version(ssl);
    // A maximum of 0 means none is set, so TLS 1.3 stays allowed unless the option excludes it.
    return (max == 0 || max >= TLS1_3_VERSION) && !(SSL_get_options(ssl) & SSL_OP_NO_TLSv1_3);
}

// A certificate suits when its leaf matches the sent server name and its key fits the checks of
// the version that will be used. Under TLS 1.3 only the signature schemes count. Earlier versions
// check the schemes when sent, the key's group when it has one and groups were sent, and an
// enabled suite whose authentication matches the key.
bool suits(const HelloView& hello, const TLSCertificate& cert, bool tls13) {
    X509* leaf = cert.chain[0].get();
    EVP_PKEY* key = cert.key.get();
    if (!hello.serverName.empty() &&
        X509_check_host(leaf, hello.serverName.data(), hello.serverName.size(), kHostCheckFlags,
                        nullptr) != 1) {
        return false;
    }
    if (tls13) return keySuitsSchemes(key, hello.sigalgs, true);
    if (hello.hasSigalgs && !keySuitsSchemes(key, hello.sigalgs, false)) return false;
    // A group of 0 skips the group check.
    uint16_t group = keyGroup(key);
    if (group != 0 && hello.hasGroups &&
        std::find(hello.groups.begin(), hello.groups.end(), group) == hello.groups.end()) {
        return false;
    }
    int auth = cipherAuthFor(key);
    return std::find(hello.suiteAuths.begin(), hello.suiteAuths.end(), auth) !=
           hello.suiteAuths.end();
}

int chooseCertificate(SSL* ssl, int* alert, void* arg) {
    const auto* own = static_cast<const ServerCerts*>(arg);
    HelloView hello = readHello(ssl);
    // TLS 1.3 rules apply only when both the client offers it and this connection may negotiate
    // it; otherwise the earlier-version checks decide.
    bool tls13 = hello.offersTLS13 && allowsTLS13(ssl);
    // The first certificate is the fallback, so a hello that nothing suits still gets one and the
    // handshake itself decides.
    size_t pick = 0;
    for (size_t i = 0; i < own->certs.size(); ++i) {
        if (suits(hello, own->certs[i], tls13)) {
            pick = i;
            break;
        }
    }
    if (!useCertificate(ssl, own->certs[pick])) {
        *alert = SSL_AD_INTERNAL_ERROR;
        // Failing to set the certificate ends the handshake with an internal_error alert.
        return SSL_CLIENT_HELLO_ERROR;
    }
    return SSL_CLIENT_HELLO_SUCCESS;
}

// Keeps configuration order, which is the order of preference in chooseCertificate. The result may
// be empty when every pair fails.
std::vector<TLSCertificate> loadCertificates(const List<CertKeyPair>& pairs,
                                             const Reporter& reporter) {
    std::vector<TLSCertificate> certs;
    for (const CertKeyPair& pair : pairs) {
        auto cert = x509KeyPair(pair.CertPem, pair.KeyPem, pair.Passphrase);
        if (!cert) {
            reporter.warn(cert.error(), "Failed to load server certificate: %s.", pair.CertFile);
            continue;
        }
        certs.push_back(std::move(*cert));
    }
    return certs;
}

Status installCertificates(SSL_CTX* ctx, std::vector<TLSCertificate> certs) {
    if (certs.size() == 1) {
        // One certificate: set it on the context, no per-handshake choice.
        if (!useCertificate(ctx, certs[0])) return Error{"cannot use the server certificate"};
        return std::nullopt;
    }
    // With two or more certificates the list moves into the context. Callers never pass an empty
    // list, because buildServerTLS rejects that first.
    auto* own = attachToCtx(ctx, std::make_unique<ServerCerts>(ServerCerts{std::move(certs)}));
    if (!own) return Error{"cannot keep the server certificates"};
    SSL_CTX_set_client_hello_cb(ctx, chooseCertificate, own);
    return std::nullopt;
}

// The names of the pool's certificates, sent to clients as the authorities they may chain to.
void advertiseAuthorities(SSL_CTX* ctx, X509_STORE* pool) {
    STACK_OF(X509_NAME)* names = sk_X509_NAME_new_null();
    // An allocation failure advertises no authorities; the pool still verifies.
    if (!names) return;
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(pool);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        if (!cert) continue;
        X509_NAME* name = X509_NAME_dup(X509_get_subject_name(cert));
        // The copy is freed when the push fails, so the stack holds only names it owns.
        if (name && sk_X509_NAME_push(names, name) <= 0) X509_NAME_free(name);
    }
    // The context takes the stack and its names.
    SSL_CTX_set_client_CA_list(ctx, names);
}

Status applyClientAuth(SSL_CTX* ctx, const TCPListen& listen, const TunnelPolicy& words,
                       const Reporter& reporter) {
    const ClientAuth policy = words.clientAuth;
    const bool verifies = verifiesChain(policy);
    // A store is set when the policy verifies chains, or when CA texts are listed; those texts are
    // also the pins and the advertised authorities.
    if (verifies || !listen.CADatas.empty()) {
        X509_STORE* store = nullptr;
        if (!listen.CADatas.empty()) {
            std::vector<Warning> warnings;
            X509StorePtr pool = buildCAPool(listen.CADatas, warnings);
            for (const Warning& line : warnings) reporter.warn(line);
            if (pool) advertiseAuthorities(ctx, pool.get());
            // The reference passes to the context at the set below.
            store = pool.release();
        } else {
            // Without listed CAs, a verifying policy uses the system roots.
            store = systemRootStore();
        }
        if (!store) return Error{"cannot build the client CA pool"};
        SSL_CTX_set_cert_store(ctx, store);  // takes our reference
    }

    const bool pinned = words.clientVerify == ClientVerify::Cert;
    int mode = SSL_VERIFY_NONE;
    // Request and Optional ask for a certificate without demanding one, while Any and Required
    // fail the handshake when none comes.
    switch (policy) {
        case ClientAuth::No: break;
        case ClientAuth::Request:
        case ClientAuth::Optional: mode = SSL_VERIFY_PEER; break;
        case ClientAuth::Any:
        case ClientAuth::Required: mode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT; break;
    }
    // A pinned side turns away clients without a certificate under every requesting policy.
    if (pinned && mode != SSL_VERIFY_NONE) mode |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
    SSL_CTX_set_verify(ctx, mode, nullptr);

    PeerCheck check;
    check.verifyChain = verifies;
    if (pinned) {
        check.pin = PinnedCerts{listen.CADatas.items, "Failed to verify client certificate"};
    }
    // A peer check is installed when it carries a pin or when chain verification is off. A
    // verifying, unpinned policy relies on the library's verification alone.
    if (!verifies || pinned) return installPeerCheck(ctx, std::move(check));
    return std::nullopt;
}

// Sessions resume by ticket only, and only within this tunnel.
Status isolateSessions(SSL_CTX* ctx) {
    unsigned char id[SSL_MAX_SID_CTX_LENGTH];
    // A random context per build means sessions from another tunnel, or an earlier run, cannot
    // resume here.
    if (RAND_bytes(id, sizeof id) != 1 || SSL_CTX_set_session_id_context(ctx, id, sizeof id) != 1) {
        ERR_clear_error();
        return Error{"cannot set the session context"};
    }
    // With the cache off, tickets are the only way to resume.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    // One TLS 1.3 ticket per full handshake (the library sends two): a client resumes with it.
    SSL_CTX_set_num_tickets(ctx, 1);
    return std::nullopt;
}

}  // namespace

StartResult<ServerTLS> buildServerTLS(const Tunnel& tunnel, const TunnelPolicy& policy,
                                      const Reporter& reporter) {
    const TCPListen& listen = tunnel.Listen;
    // Certificates load before anything else, so their warnings appear even when a later step
    // fails.
    std::vector<TLSCertificate> certs = loadCertificates(listen.Certs, reporter);

    SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx) {
        ERR_clear_error();
        return std::unexpected(Error{"cannot create the TLS server context", 0});
    }
    SSL_CTX_set_mode(ctx.get(), SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Up to TLS 1.2 our order of suites decides (forward-secret AEAD first), not the client's.
    SSL_CTX_set_options(ctx.get(), SSL_OP_CIPHER_SERVER_PREFERENCE);
    if (Status err = isolateSessions(ctx.get())) return std::unexpected(*err);
    if (Status err = applyClientAuth(ctx.get(), listen, policy, reporter)) {
        return std::unexpected(*err);
    }

    TLSSettings settings;
    // Custom settings are collected first and applied separately, so invalid text fails before the
    // context changes.
    if (Status err = applyCustom(listen.Custom, settings)) {
        return std::unexpected(
            fatalError(2, *err, "Tunnel %s listen settings is invalid.", tunnel.name()));
    }
    if (Status err = applySettings(ctx.get(), settings, TLSRole::Server)) {
        return std::unexpected(*err);
    }

    // Checked after the settings, so invalid custom settings are reported as fatal before a
    // missing certificate.
    if (certs.empty()) {
        return std::unexpected(Error{"no certificate is set for the TLS listener", 0});
    }
    if (Status err = installCertificates(ctx.get(), std::move(certs))) {
        return std::unexpected(*err);
    }
    // Dynamic sizing stays on unless the custom settings disabled it.
    return ServerTLS{std::move(ctx), !settings.dynamicRecordSizingDisabled};
}

Result<SslPtr> newServerSSL(const ServerTLS& tls) {
    SslPtr ssl(SSL_new(tls.ctx.get()));
    if (!ssl) {
        ERR_clear_error();
        return std::unexpected(Error{"cannot create a TLS server connection"});
    }
    // Accept state makes the first handshake step run as the server.
    SSL_set_accept_state(ssl.get());
    return ssl;
}

}  // namespace fg
