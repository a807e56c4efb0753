/*
 * Builds one OpenSSL client context per tunnel and, from it, one connection per client.
 * buildClientTLS calls buildContext, which does four things in turn: it loads the client
 * certificates into a ClientCerts record that the context owns and that chooseClientCertificate
 * reads; it sets the verification store and the optional pin check; it parses and applies the
 * custom settings; and it stores any failure in the Result instead of stopping. newClientTLS
 * repeats the stored warnings, then returns the stored error or a new SSL object, to which
 * setServerName adds SNI and the host or IP check. After buildContext only per-connection objects
 * are changed.
 */
#include "tunnel/tls_client.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

#include "tunnel/ca_pool.h"
#include "tunnel/cert_choice.h"
#include "tunnel/ctx_data.h"
#include "tunnel/pinning.h"
#include "tunnel/system_roots.h"
#include "tunnel/tls_apply.h"
#include "tunnel/tls_custom.h"

namespace fg {

namespace {

// The certificate pairs that loaded, in configuration order; the context owns this record and
// chooseClientCertificate reads it on every request.
struct ClientCerts {
    std::vector<TLSCertificate> certs;
};

// The server's signature schemes from its certificate request (none before TLS 1.2).
std::vector<uint16_t> requestedSchemes(SSL* ssl) {
    std::vector<uint16_t> schemes;
    // An index of -1 only asks how many signature algorithms the peer sent.
    int count = SSL_get_sigalgs(ssl, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    for (int i = 0; i < count; ++i) {
        unsigned char sig = 0, hash = 0;
        SSL_get_sigalgs(ssl, i, nullptr, nullptr, nullptr, &sig, &hash);
        // The hash byte goes high and the signature byte low: hash 4 with signature 1 gives
        // 0x0401.
        schemes.push_back(static_cast<uint16_t>(hash << 8 | sig));
    }
    return schemes;
}

// Before TLS 1.2 the request names certificate types instead of schemes.
bool keySuitsTypes(SSL* ssl, EVP_PKEY* key) {
    const unsigned char* types = nullptr;
    size_t count = SSL_get0_certificate_types(ssl, &types);
    // Any key that is not RSA-authenticated counts as ECDSA, so a request that lists only type 1
    // accepts RSA keys alone.
    int wanted = cipherAuthFor(key) == NID_auth_rsa ? 1 /* rsa_sign */ : 64 /* ecdsa_sign */;
    for (size_t i = 0; i < count; ++i) {
        if (types[i] == wanted) return true;
    }
    return false;
}

bool issuerAccepted(SSL* ssl, const TLSCertificate& cert) {
    const STACK_OF(X509_NAME)* accepted = SSL_get0_peer_CA_list(ssl);
    // A missing or empty CA list sets no limit on the issuer.
    if (sk_X509_NAME_num(accepted) <= 0) return true;
    // Any certificate of the chain can match, not only the leaf.
    for (const X509Ptr& c : cert.chain) {
        for (int i = 0; i < sk_X509_NAME_num(accepted); ++i) {
            if (X509_NAME_cmp(X509_get_issuer_name(c.get()), sk_X509_NAME_value(accepted, i)) ==
                0) {
                return true;
            }
        }
    }
    return false;
}

// Certificate callback: 1 lets the handshake go on and 0 aborts it; the certificates are tried in
// configuration order and the first one that suits is used.
int chooseClientCertificate(SSL* ssl, void* arg) {
    const auto* own = static_cast<const ClientCerts*>(arg);
    std::vector<uint16_t> schemes = requestedSchemes(ssl);
    bool tls13 = SSL_version(ssl) >= TLS1_3_VERSION;
    for (const TLSCertificate& cert : own->certs) {
        EVP_PKEY* key = cert.key.get();
        bool keyOk =
            schemes.empty() ? keySuitsTypes(ssl, key) : keySuitsSchemes(key, schemes, tls13);
        // When installing the chosen certificate fails, the handshake aborts instead of trying the
        // next one.
        if (keyOk && issuerAccepted(ssl, cert)) return useCertificate(ssl, cert) ? 1 : 0;
    }
    return 1;  // nothing suits: send no certificate
}

Status installClientCertificates(SSL_CTX* ctx, const Tunnel& tunnel,
                                 std::vector<Warning>& warnings) {
    std::vector<TLSCertificate> certs;
    // Counts every pair, failed or not, so a warning names the pair's place in the configuration:
    // the third pair is 2 even when the first failed.
    int index = 0;
    for (const CertKeyPair& pair : tunnel.Connect.Certs) {
        auto cert = x509KeyPair(pair.CertPem, pair.KeyPem, pair.Passphrase);
        if (cert) {
            certs.push_back(std::move(*cert));
        } else {
            warnings.push_back(warningError(cert.error(),
                                            "Failed to load client certificate and private key: "
                                            "%s - %d.",
                                            tunnel.name(), index));
        }
        ++index;
    }
    // When no pair loaded, nothing is attached and no callback is installed.
    if (certs.empty()) return std::nullopt;
    // The context takes ownership, so the callback argument lives as long as the context does.
    auto* own = attachToCtx(ctx, std::make_unique<ClientCerts>(ClientCerts{std::move(certs)}));
    if (!own) return Error{"cannot keep the client certificates"};
    SSL_CTX_set_cert_cb(ctx, chooseClientCertificate, own);
    return std::nullopt;
}

Status setVerification(SSL_CTX* ctx, const TCPConnect& connect, ServerVerify verify,
                       std::vector<Warning>& warnings) {
    if (verify == ServerVerify::Skip) {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        return std::nullopt;
    }
    // release() hands the pool's reference over to the context in the next call.
    X509_STORE* store =
        connect.CACerts.empty() ? systemRootStore()
                                : buildCAPool(connect.CADatas, warnings).release();
    if (!store) return Error{"cannot build the root CA pool"};
    SSL_CTX_set_cert_store(ctx, store);  // takes our reference
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // Only Cert adds the pin check; the other modes rely on the library's chain verification
    // alone.
    if (verify != ServerVerify::Cert) return std::nullopt;
    PeerCheck check;
    check.verifyChain = true;
    check.pin = PinnedCerts{connect.CADatas.items, "Failed to verify server certificate"};
    return installPeerCheck(ctx, std::move(check));
}

Status setServerName(SSL* ssl, const std::string& name, ServerVerify verify) {
    bool ip = isIPAddress(name);
    // SNI is sent only for a non-empty name that is not an IP address; a name the library refuses
    // fails here even when verification is skipped.
    if (!name.empty() && !ip && SSL_set_tlsext_host_name(ssl, name.c_str()) != 1) {
        ERR_clear_error();
        return Error{"invalid server name \"" + name + "\""};
    }
    if (verify == ServerVerify::Skip) return std::nullopt;
    // With verification on, an empty name leaves nothing to check the certificate against, so it
    // is an error.
    if (name.empty()) return Error{"no server name to verify the server certificate against"};
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, kHostCheckFlags);
    // An IP address is compared with the certificate's IP entries and a name with its host names.
    int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str())
                : X509_VERIFY_PARAM_set1_host(param, name.data(), name.size());
    if (ok != 1) {
        ERR_clear_error();
        return Error{"invalid server name \"" + name + "\""};
    }
    return std::nullopt;
}

// The shared context: everything of the configuration that does not depend on the client.
Result<SslCtxPtr> buildContext(const Tunnel& tunnel, ServerVerify verify,
                               std::vector<Warning>& warnings, bool& dynamicRecordSizing) {
    const TCPConnect& connect = tunnel.Connect;
    SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) {
        ERR_clear_error();
        return std::unexpected(Error{"cannot create the TLS client context"});
    }
    SSL_CTX_set_mode(ctx.get(), SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Nothing kept for resumption: each client's handshake is a full one.
    SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
    if (Status err = installClientCertificates(ctx.get(), tunnel, warnings)) {
        return std::unexpected(*err);
    }
    if (Status err = setVerification(ctx.get(), connect, verify, warnings)) {
        return std::unexpected(*err);
    }

    // checkConnectSettings stopped the tunnel from starting if this text did not parse.
    TLSSettings settings;
    // The custom text is parsed again into a fresh record, and its applied result also feeds the
    // record-sizing flag.
    if (Status err = applyCustom(connect.Custom, settings)) return std::unexpected(*err);
    if (Status err = applySettings(ctx.get(), settings, TLSRole::Client)) {
        return std::unexpected(*err);
    }
    // Written only when building succeeds; on any earlier failure the caller's default stays.
    dynamicRecordSizing = !settings.dynamicRecordSizingDisabled;
    return ctx;
}

}  // namespace

bool isIPAddress(std::string_view host) {
    // The copy supplies the NUL terminator that inet_pton needs; 16 bytes holds an IPv6 address.
    std::string text(host);
    unsigned char buf[16];
    return inet_pton(AF_INET, text.c_str(), buf) == 1 ||
           inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

FatalStatus checkConnectSettings(const Tunnel& tunnel) {
    // Tunnels without TLS on the connecting side have nothing to check.
    if (!tunnel.Connect.ConnectTLS) return std::nullopt;
    // A throwaway record: only whether the text parses matters here.
    TLSSettings discarded;
    if (Status err = applyCustom(tunnel.Connect.Custom, discarded)) {
        return fatalError(2, *err, "Tunnel %s connect settings is invalid.", tunnel.name());
    }
    return std::nullopt;
}

std::shared_ptr<const ClientTLSContext> buildClientTLS(const Tunnel& tunnel, ServerVerify verify) {
    auto shared = std::make_shared<ClientTLSContext>();
    const TCPConnect& connect = tunnel.Connect;
    // An error is kept in the shared record rather than returned, so every client later reports
    // it.
    shared->ctx = buildContext(tunnel, verify, shared->warnings, shared->dynamicRecordSizing);
    shared->serverName = connect.ServerName.empty() ? connect.Addr : connect.ServerName;
    shared->verify = verify;
    return shared;
}

Result<ClientTLS> newClientTLS(const ClientTLSContext& shared, const Reporter& reporter) {
    // Warnings are repeated for every client, even when building failed.
    for (const Warning& line : shared.warnings) reporter.warn(line);
    if (!shared.ctx) return std::unexpected(shared.ctx.error());
    // Only the connection is set from here on: the context is shared by other threads.
    SslPtr ssl(SSL_new(shared.ctx->get()));  // holds its own reference to the context
    if (!ssl) {
        ERR_clear_error();
        return std::unexpected(Error{"cannot create a TLS client connection"});
    }
    if (Status err = setServerName(ssl.get(), shared.serverName, shared.verify)) {
        return std::unexpected(*err);
    }
    // Connect state makes the first I/O on the connection start the client handshake.
    SSL_set_connect_state(ssl.get());
    return ClientTLS{std::move(ssl), shared.dynamicRecordSizing};
}

}  // namespace fg
