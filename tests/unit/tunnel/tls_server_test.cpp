/*
 * Tests the listening side of a tunnel's TLS setup. Each test builds a Tunnel whose Listen side
 * carries certificate pairs, CA texts, a client-auth policy, a pin mode and custom settings. The
 * tunnel is turned into a ServerTLS with buildServerTLS, given a server connection with
 * newServerSSL, and runs a handshake through runHandshake against an OpenSSL client context from
 * the test support. Outcomes are read from the Handshake result, from the peer names each side
 * records, and from the negotiated suite, version, group, protocol and session state. Most tests
 * are tables of cases run in a loop, each case with a fresh client context and a fresh server
 * build.
 */
#include "tunnel/tls_server.h"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include "tls_test_support.h"
#include "tunnel/tls_client.h"

namespace fg {
namespace {

using namespace testing_tls;

Tunnel listenTunnel(std::vector<CertKeyPair> certs, std::string clientAuth = "",
                    std::vector<CertItem> cas = {}, std::string clientVerify = "",
                    std::string custom = "") {
    Tunnel t;
    t.Listen.Addr = "127.0.0.1";
    t.Listen.Port = 8443;
    t.Listen.Certs.assign(std::move(certs));
    t.Listen.ClientAuth = std::move(clientAuth);
    t.Listen.CADatas.assign(std::move(cas));
    // CACerts mirrors CADatas as a list of file names, one per CA item and in the same order, so
    // the listener receives both the names and the texts.
    for (const CertItem& item : t.Listen.CADatas) t.Listen.CACerts.push_back(item.CertFile);
    t.Listen.ClientVerify = std::move(clientVerify);
    t.Listen.Custom = std::move(custom);
    t.Connect.Addr = "127.0.0.1";
    t.Connect.Port = 80;
    return t;
}

// The server configuration of TUNNEL with its own words, warnings in mono on standard error.
StartResult<ServerTLS> build(const Tunnel& tunnel) {
    // The policy is derived from the tunnel at build time. A test that edits Listen.Custom after
    // listenTunnel therefore still gets a policy that matches the edited tunnel.
    return buildServerTLS(tunnel, tunnelPolicy(tunnel), Reporter(true));
}

// The text of a failure to start: the error's, or the whole fatal line.
std::string failureText(const StartFailure& failure) {
    // A StartFailure holds either an Error, whose text is returned as is, or a Fatal, which is
    // rendered in full: an ABORTED line followed by an indented Error line.
    if (const Error* error = std::get_if<Error>(&failure)) return error->text;
    return fatalText(std::get<Fatal>(failure), true);
}

// One certificate named server.pem, no client authentication and no CA texts; only the custom
// settings vary.
Tunnel plainServer(std::string custom = "") {
    return listenTunnel({pairOf(pki().server, "server.pem")}, "", {}, "", std::move(custom));
}

// One handshake between a server connection of TUNNEL and a client of CLIENT_CTX; SETUP may
// adjust the client connection first.
struct Session {
    // Kept in the session because tests read its ctx after the handshake, and
    // TunnelsDoNotShareSessions makes a second server connection from it.
    ServerTLS tls;
    SslPtr server;
    SslPtr client;
    // Stays default-constructed when the build or the server connection fails; the EXPECTs in
    // handshake have already recorded that failure.
    Handshake result;
};

// Runs the steps in order: build, make the server connection, make the client from CLIENT_CTX, let
// SETUP adjust it, then run the handshake. A failed build or server connection returns early with
// no handshake run. SETUP runs after SSL_new, so per-connection settings such as SNI or a version
// cap override those of the context.
template <class Setup>
Session handshake(const Tunnel& tunnel, SSL_CTX* clientCtx, Setup setup) {
    Session s;
    auto tls = build(tunnel);
    // The streamed text is evaluated only to explain a failure. The conditional keeps error() from
    // being called on a value that holds a ServerTLS.
    EXPECT_TRUE(tls.has_value()) << (tls ? "" : failureText(tls.error()));
    if (!tls) return s;
    s.tls = std::move(*tls);
    auto server = newServerSSL(s.tls);
    EXPECT_TRUE(server.has_value());
    if (!server) return s;
    s.server = std::move(*server);
    // The client connection takes its settings from a snapshot of CLIENT_CTX at this point, and
    // the Session owns it from here on.
    s.client.reset(SSL_new(clientCtx));
    setup(s.client.get());
    s.result = runHandshake(s.client.get(), s.server.get());
    return s;
}

// A no-op setup, so the client connection keeps exactly the settings of its context.
Session handshake(const Tunnel& tunnel, SSL_CTX* clientCtx) {
    return handshake(tunnel, clientCtx, [](SSL*) {});
}

class TLSServer : public ::testing::Test {
protected:
    void SetUp() override {
        // Touches the shared certificate set so that it exists before any test body uses it.
        pki();
    }
};

// Which certificate the test client presents: none, one issued by the CA the listener trusts, or
// one from outside that CA.
enum class Sent { None, Trusted, Untrusted };

TEST_F(TLSServer, EachClientAuthPolicyWithEachKindOfClient) {
    const auto& p = pki();
    struct Case {
        const char* policy;
        Sent sent;
        bool ok;
        const char* serverSees;  // peer name the server records
    };
    // Expected rules: "no" and an unknown word never ask for a certificate, so even a stranger's
    // goes unseen. "request" and "any" record whatever arrives, and "any" refuses a client that
    // sends nothing. "optional" and "required" check against the CA, but "optional" lets a client
    // without a certificate through. The capitalised "Required" still refuses a client that sends
    // nothing.
    const std::vector<Case> cases = {
        {"no", Sent::None, true, ""},
        {"no", Sent::Trusted, true, ""},  // not requested, so not sent
        {"no", Sent::Untrusted, true, ""},
        {"bogus", Sent::Untrusted, true, ""},
        {"request", Sent::None, true, ""},
        {"request", Sent::Trusted, true, "client"},
        {"request", Sent::Untrusted, true, "stranger"},
        {"any", Sent::None, false, ""},
        {"any", Sent::Trusted, true, "client"},
        {"any", Sent::Untrusted, true, "stranger"},
        {"optional", Sent::None, true, ""},
        {"optional", Sent::Trusted, true, "client"},
        {"optional", Sent::Untrusted, false, ""},
        {"Required", Sent::None, false, ""},
        {"required", Sent::Trusted, true, "client"},
        {"required", Sent::Untrusted, false, ""},
    };
    for (const Case& c : cases) {
        // The enum is printed as its number: 0, 1 or 2 for None, Trusted and Untrusted.
        SCOPED_TRACE(std::string(c.policy) + " sent " + std::to_string(static_cast<int>(c.sent)));
        const TestCert* cert = c.sent == Sent::Trusted     ? &p.client
                               : c.sent == Sent::Untrusted ? &p.stranger
                                                           : nullptr;
        // A fresh client context per case keeps certificates and cached sessions from leaking
        // between cases.
        SslCtxPtr clientCtx = plainCtx(false, cert);
        Tunnel t = listenTunnel({pairOf(p.server, "server.pem")}, c.policy,
                                {caItem(p.ca.certPem, "ca.pem")});
        Session s = handshake(t, clientCtx.get());
        EXPECT_EQ(s.result.ok, c.ok) << s.result.serverError;
        // Peer names are compared only on success; after a refused handshake the table says
        // nothing about what the server recorded.
        if (c.ok) {
            EXPECT_EQ(peerName(s.server.get()), c.serverSees);
        }
    }
}

TEST_F(TLSServer, VerifyingPoliciesKeepTheLibrarysKeyStrengthRules) {
    // Default settings allow TLS 1.0, which must not weaken the checks of client certificates.
    const auto& p = pki();
    SslCtxPtr clientCtx = plainCtx(false);
    // Level 0 on the client alone lets it load weakClient's key. The listener keeps whatever level
    // its build set and must still refuse that key under "required".
    SSL_CTX_set_security_level(clientCtx.get(), 0);
    ASSERT_EQ(SSL_CTX_use_certificate(clientCtx.get(), p.weakClient.cert.get()), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey(clientCtx.get(), p.weakClient.key.get()), 1);
    Tunnel t = listenTunnel({pairOf(p.server, "server.pem")}, "required",
                            {caItem(p.ca.certPem, "ca.pem")});
    Session s = handshake(t, clientCtx.get());
    EXPECT_FALSE(s.result.ok);
    // The library's own reason text is expected to name the weak key, which shows the refusal
    // comes from the security level and not from the policy code.
    EXPECT_NE(s.result.serverError.find("key too weak"), std::string::npos) << s.result.serverError;
}

TEST_F(TLSServer, PinnedClientCertificates) {
    const auto& p = pki();
    struct Case {
        const char* name;
        const char* policy;
        const char* verify;
        std::vector<CertItem> pins;
        const TestCert* cert;
        bool withChain;
        bool ok;
    };
    // Expected rules for verify "cert", where the pins are the CA texts. Under "request" or "any"
    // only the presented certificate itself counts, so a CA certificate sent along does not. Under
    // "required" the CA counts, but only when the client sends it. A missing certificate or an
    // empty pin list fails, "no" skips the check, and only the exact word "cert" turns pinning on.
    const std::vector<Case> cases = {
        {"own certificate pinned",
         "request",
         "cert",
         {caItem(p.client.certPem, "c.pem")},
         &p.client,
         false,
         true},
        {"unverified: a sent CA certificate does not count",
         "request",
         "cert",
         {caItem(p.ca.certPem, "ca.pem")},
         &p.client,
         true,
         false},
        {"unverified any: a sent CA certificate does not count",
         "any",
         "cert",
         {caItem(p.ca.certPem, "ca.pem")},
         &p.client,
         true,
         false},
        {"verified: the sent CA certificate counts",
         "required",
         "cert",
         {caItem(p.ca.certPem, "ca.pem")},
         &p.client,
         true,
         true},
        {"verified, CA not sent",
         "required",
         "cert",
         {caItem(p.ca.certPem, "ca.pem")},
         &p.client,
         false,
         false},
        {"request without a certificate",
         "request",
         "cert",
         {caItem(p.client.certPem, "c.pem")},
         nullptr,
         false,
         false},
        {"optional without a certificate",
         "optional",
         "cert",
         {caItem(p.client.certPem, "c.pem")},
         nullptr,
         false,
         false},
        {"any: an unverifiable but pinned certificate",
         "any",
         "cert",
         {caItem(p.stranger.certPem, "s.pem")},
         &p.stranger,
         false,
         true},
        {"policy no: the check never runs", "no", "cert", {}, &p.stranger, false, true},
        {"no CA texts: nobody passes", "request", "cert", {}, &p.client, false, false},
        {"\"Cert\" installs nothing",
         "request",
         "Cert",
         {caItem(p.ca.certPem, "ca.pem")},
         &p.stranger,
         false,
         true},
        {"\"cert \" installs nothing",
         "request",
         "cert ",
         {caItem(p.ca.certPem, "ca.pem")},
         &p.stranger,
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const TestCert*> chain;
        // withChain adds the CA certificate to the chain given to the client context, next to the
        // client's own certificate.
        if (c.withChain) chain.push_back(&p.ca);
        SslCtxPtr clientCtx = plainCtx(false, c.cert, chain);
        Tunnel t = listenTunnel({pairOf(p.server, "server.pem")}, c.policy, c.pins, c.verify);
        Session s = handshake(t, clientCtx.get());
        EXPECT_EQ(s.result.ok, c.ok) << s.result.serverError;
        // The server's message is checked only when the client presented a certificate and the
        // case expects failure.
        if (!c.ok && c.cert) {
            EXPECT_EQ(s.result.serverError, "Failed to verify client certificate");
        }
    }
}

TEST_F(TLSServer, CertificateChosenByServerNameAndKeyType) {
    const auto& p = pki();
    // byName holds two certificates that differ by name. byKey holds two that differ by key type:
    // the ECDSA-suite case expects p.server, so p.server's key is the one that ECDSA suites suit.
    Tunnel byName = listenTunnel({pairOf(p.server, "a.pem"), pairOf(p.serverB, "b.pem")});
    Tunnel byKey = listenTunnel({pairOf(p.server, "ec.pem"), pairOf(p.serverRsa, "rsa.pem")});
    struct Case {
        const char* name;
        const Tunnel* tunnel;
        const char* sni;          // null: none
        const char* sigalgs;      // null: the library's
        const char* tls12Suites;  // non-null: TLS 1.2 with these suites
        const char* want;
    };
    // When SNI matches no certificate, is absent, or both certificates fit, the first one listed
    // wins. An RSA-only signature list or RSA-only TLS 1.2 suites move the choice to the RSA pair.
    const std::vector<Case> cases = {
        {"second by name", &byName, "b.test", nullptr, nullptr, "b"},
        {"first by name", &byName, "server.test", nullptr, nullptr, "server"},
        {"no match: the first", &byName, "c.test", nullptr, nullptr, "server"},
        {"no server name: the first", &byName, nullptr, nullptr, nullptr, "server"},
        {"both suit: the first", &byKey, "server.test", nullptr, nullptr, "server"},
        {"RSA-only TLS 1.3 client", &byKey, "server.test", "RSA-PSS+SHA256:rsa_pss_rsae_sha384",
         nullptr, "server-rsa"},
        {"RSA-only TLS 1.2 suites", &byKey, "server.test", nullptr, "ECDHE-RSA-AES128-GCM-SHA256",
         "server-rsa"},
        {"ECDSA TLS 1.2 suites", &byKey, nullptr, nullptr, "ECDHE-ECDSA-AES128-GCM-SHA256",
         "server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SslCtxPtr clientCtx = plainCtx(false);
        Session s = handshake(*c.tunnel, clientCtx.get(), [&](SSL* ssl) {
            // These settings go on the connection, not the shared context. The TLS 1.2 cap is
            // needed because SSL_set_cipher_list sets only suites before TLS 1.3 and would
            // otherwise decide nothing.
            if (c.sni) SSL_set_tlsext_host_name(ssl, c.sni);
            if (c.sigalgs) SSL_set1_sigalgs_list(ssl, c.sigalgs);
            if (c.tls12Suites) {
                SSL_set_max_proto_version(ssl, TLS1_2_VERSION);
                SSL_set_cipher_list(ssl, c.tls12Suites);
            }
        });
        ASSERT_TRUE(s.result.ok) << s.result.clientError << s.result.serverError;
        // The name the client records is that of the certificate the server chose.
        EXPECT_EQ(peerName(s.client.get()), c.want);
    }
}

// One certificate is set on the context once, for every handshake, whatever the client asks
// for; with two or more, each handshake chooses and the context holds none of its own.
TEST_F(TLSServer, OneCertificateIsTheContextsOwnSeveralAreChosenPerHandshake) {
    const auto& p = pki();
    struct Case {
        const char* name;
        std::vector<CertKeyPair> certs;
        const char* sni;
        const char* want;
        const TestCert* onContext;  // null: none
    };
    // The broken pair carries p.client's key, so it fails to load and is dropped. That leaves one
    // usable certificate, which goes on the context as a lone one would.
    const std::vector<Case> cases = {
        {"one, its name asked", {pairOf(p.server, "a.pem")}, "server.test", "server", &p.server},
        {"one, another name asked", {pairOf(p.server, "a.pem")}, "b.test", "server", &p.server},
        {"one that failed to load beside one", {pairOf(p.serverB, "b.pem"), [&] {
             CertKeyPair broken = pairOf(p.server, "broken.pem");
             broken.KeyPem = p.client.keyPem;
             return broken;
         }()},
         "server.test", "b", &p.serverB},
        {"two, the second's name asked",
         {pairOf(p.server, "a.pem"), pairOf(p.serverB, "b.pem")},
         "b.test",
         "b",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SslCtxPtr clientCtx = plainCtx(false);
        ::testing::internal::CaptureStderr();
        // Standard error is captured around the build and handshake so the broken pair's load
        // warning stays out of the test log; the captured text is discarded.
        Session s = handshake(listenTunnel(c.certs), clientCtx.get(),
                              [&](SSL* ssl) { SSL_set_tlsext_host_name(ssl, c.sni); });
        ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(s.result.ok) << s.result.clientError << s.result.serverError;
        EXPECT_EQ(peerName(s.client.get()), c.want);
        // SSL_CTX_get0_certificate gives the context's current certificate without taking a
        // reference, or null when none is set.
        X509* own = SSL_CTX_get0_certificate(s.tls.ctx.get());
        if (c.onContext) {
            ASSERT_NE(own, nullptr);
            EXPECT_EQ(X509_cmp(own, c.onContext->cert.get()), 0);
        } else {
            EXPECT_EQ(own, nullptr);
        }
    }
}

// A handshake of a TLS 1.2 client offering CLIENT_SUITES (in its order of preference).
Session tls12Handshake(const Tunnel& tunnel, const char* clientSuites) {
    SslCtxPtr clientCtx = plainCtx(false);
    SSL_CTX_set_max_proto_version(clientCtx.get(), TLS1_2_VERSION);
    // SSL_CTX_set_cipher_list returns 1 only if at least one suite in the list was selected.
    EXPECT_EQ(SSL_CTX_set_cipher_list(clientCtx.get(), clientSuites), 1);
    Session s = handshake(tunnel, clientCtx.get());
    // Only an expectation, so callers test s.result.ok before reading anything from the session.
    EXPECT_TRUE(s.result.ok) << s.result.clientError << s.result.serverError;
    return s;
}

// With several certificates, only suites that the client offers and the listener has enabled
// count towards the choice: a suite the listener would refuse must not pull in its key type.
TEST_F(TLSServer, CertificateChosenAmongSuitesBothOfferedAndEnabled) {
    const auto& p = pki();
    struct Case {
        const char* name;
        const char* custom;        // the listener's
        const char* clientSuites;  // TLS 1.2 client
        const char* want;
    };
    // In the second case the client's first suite uses ECDSA with NULL encryption, and @SECLEVEL=0
    // lets the client offer it. The listener has it disabled, so it must not pull in the EC
    // certificate, and the RSA one serves.
    const std::vector<Case> cases = {
        {"listener enables only an RSA suite", "ciphersuites: ecdhe_rsa-aes_128_gcm_sha256",
         "DEFAULT", "server-rsa"},
        {"ECDSA suite offered but not enabled", "",
         "ECDHE-ECDSA-NULL-SHA:ECDHE-RSA-AES128-GCM-SHA256:@SECLEVEL=0", "server-rsa"},
        {"listener enables only an ECDSA suite", "ciphersuites: ecdhe_ecdsa-aes_128_gcm_sha256",
         "DEFAULT", "server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tunnel t = listenTunnel({pairOf(p.server, "ec.pem"), pairOf(p.serverRsa, "rsa.pem")});
        // The custom settings are set after listenTunnel; build reads them, and the policy it
        // derives from them, when the handshake runs.
        t.Listen.Custom = c.custom;
        Session s = tls12Handshake(t, c.clientSuites);
        // The chosen certificate is compared only when the handshake succeeded.
        if (s.result.ok) {
            EXPECT_EQ(peerName(s.client.get()), c.want);
        }
    }
}

// Up to TLS 1.2 the listener's order decides, forward-secret AEAD suites first, whatever order
// the client or the custom settings list them in; the allowed set stays the configured one.
TEST_F(TLSServer, ServerOrderOfSuitesDecidesUpToTLS12) {
    const auto& p = pki();
    struct Case {
        const char* custom;
        const char* clientSuites;  // in the client's order of preference
        unsigned want;             // low 16 bits of the suite id
    };
    // The listener ranks forward-secret AEAD suites ahead of the rest, whether the client or the
    // custom list put them first. A suite that the custom list leaves out is never chosen, even
    // one that would rank higher.
    const std::vector<Case> cases = {
        {"", "AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256", 0xC02F},
        {"", "ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES128-GCM-SHA256", 0xC02F},
        {"ciphersuites: rsa-aes_128_gcm_sha256, ecdhe_rsa-aes_128_gcm_sha256",
         "AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256", 0xC02F},
        {"ciphersuites: ecdhe_rsa-aes_128_cbc_sha, rsa-aes_128_gcm_sha256, "
         "ecdhe_rsa-aes_256_gcm_sha384",
         "ECDHE-RSA-AES128-SHA:AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384", 0xC030},
        {"ciphersuites: ecdhe_rsa-aes_128_cbc_sha, rsa-aes_128_gcm_sha256",
         "AES128-GCM-SHA256:ECDHE-RSA-AES128-SHA", 0xC013},
        {"ciphersuites: rsa-aes_128_gcm_sha256",
         "ECDHE-RSA-AES128-GCM-SHA256:AES128-GCM-SHA256", 0x009C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.custom) + " / " + c.clientSuites);
        Tunnel t = listenTunnel({pairOf(p.serverRsa, "rsa.pem")});
        t.Listen.Custom = c.custom;
        Session s = tls12Handshake(t, c.clientSuites);
        if (!s.result.ok) continue;
        // OpenSSL cipher ids carry a 0x0300 prefix above the two-byte code sent on the wire.
        // Masking with 0xffff leaves that code, which is the form the table uses.
        EXPECT_EQ(SSL_CIPHER_get_id(SSL_get_current_cipher(s.server.get())) & 0xffff, c.want);
    }
}

// Returns an empty string when no protocol was selected, because the library then reports null
// data and zero length.
std::string selectedProtocol(SSL* ssl) {
    const unsigned char* data = nullptr;
    unsigned len = 0;
    SSL_get0_alpn_selected(ssl, &data, &len);
    return std::string(reinterpret_cast<const char*>(data), len);
}

TEST_F(TLSServer, ApplicationProtocolIsTheServersFirstThatTheClientOffers) {
    struct Case {
        const char* custom;
        std::vector<unsigned char> offered;  // wire form
        const char* want;
    };
    // The wire form is a length byte followed by that many bytes: 8 then "http/1.1", and 2 then
    // "h2". The server's list decides: h2 wins even though the client lists it second. An
    // unmatched "imap" is passed over, and an empty entry before h2 is skipped.
    const std::vector<Case> cases = {
        {"nextprotos: h2, http/1.1",
         {8, 'h', 't', 't', 'p', '/', '1', '.', '1', 2, 'h', '2'},
         "h2"},
        {"nextprotos: imap, http/1.1",
         {8, 'h', 't', 't', 'p', '/', '1', '.', '1', 2, 'h', '2'},
         "http/1.1"},
        {"nextprotos: ,h2", {2, 'h', '2'}, "h2"},
        {"nextprotos: imap", {2, 'h', '2'}, ""},  // nothing shared: no protocol
        {"", {2, 'h', '2'}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.custom);
        SslCtxPtr clientCtx = plainCtx(false);
        SSL_CTX_set_alpn_protos(clientCtx.get(), c.offered.data(),
                                static_cast<unsigned>(c.offered.size()));
        Session s = handshake(plainServer(c.custom), clientCtx.get());
        ASSERT_TRUE(s.result.ok) << s.result.serverError;
        EXPECT_EQ(selectedProtocol(s.client.get()), c.want);
    }
}

TEST_F(TLSServer, VersionLimits) {
    struct Case {
        const char* custom;
        int clientMin, clientMax;  // 0: the library's default
        int want;                  // negotiated version, 0: the handshake fails
    };
    // The default listener accepts TLS 1.0 through 1.3, and "minversion: ssl3.0" still lets TLS
    // 1.0 through. A floor above the client's ceiling fails, as does a ceiling the client cannot
    // reach or a minimum above the maximum.
    const std::vector<Case> cases = {
        {"", TLS1_VERSION, TLS1_VERSION, TLS1_VERSION},
        {"", TLS1_1_VERSION, TLS1_1_VERSION, TLS1_1_VERSION},
        {"", 0, 0, TLS1_3_VERSION},
        {"minversion: ssl3.0", TLS1_VERSION, TLS1_VERSION, TLS1_VERSION},
        {"minversion: tls1.2", TLS1_1_VERSION, TLS1_1_VERSION, 0},
        {"maxversion: tls1.2", 0, 0, TLS1_2_VERSION},
        {"minversion: tls1.3", TLS1_2_VERSION, TLS1_2_VERSION, 0},
        {"maxversion: ssl3.0", TLS1_VERSION, 0, 0},
        {"minversion: tls1.3; maxversion: tls1.2", TLS1_VERSION, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.custom) + " client " + std::to_string(c.clientMin));
        SslCtxPtr clientCtx = plainCtx(false);
        SSL_CTX_set_security_level(clientCtx.get(), 0);  // lets the test client speak TLS 1.0
        // A zero leaves the client's default bound untouched.
        if (c.clientMin) SSL_CTX_set_min_proto_version(clientCtx.get(), c.clientMin);
        if (c.clientMax) SSL_CTX_set_max_proto_version(clientCtx.get(), c.clientMax);
        Session s = handshake(plainServer(c.custom), clientCtx.get());
        EXPECT_EQ(s.result.ok, c.want != 0) << s.result.serverError;
        if (s.result.ok) {
            // SSL_version on the connection gives the version actually negotiated.
            EXPECT_EQ(SSL_version(s.server.get()), c.want);
        }
    }
}

// Reset before each case and read after its handshake; the test runs its cases one at a time.
int ticketsSeen = 0;
int countTicket(SSL*, SSL_SESSION*) {
    ++ticketsSeen;
    // Returning 0 tells OpenSSL the callback kept no reference, so the library still owns the
    // session.
    return 0;
}

TEST_F(TLSServer, SessionTicketsCanBeTurnedOff) {
    struct Case {
        const char* custom;
        int version;
        bool tickets;
    };
    // Tickets are on by default for both TLS 1.2 and TLS 1.3, and the custom setting turns them
    // off for either.
    const std::vector<Case> cases = {
        {"", TLS1_3_VERSION, true},
        {"sessionticketsdisabled: true", TLS1_3_VERSION, false},
        {"sessionticketsdisabled: false", TLS1_3_VERSION, true},
        {"", TLS1_2_VERSION, true},
        {"sessionticketsdisabled: true", TLS1_2_VERSION, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.custom) + " " + std::to_string(c.version));
        SslCtxPtr clientCtx = plainCtx(false);
        SSL_CTX_set_max_proto_version(clientCtx.get(), c.version);
        // The client cache must be in client mode for the new-session callback to be called at
        // all.
        SSL_CTX_set_session_cache_mode(clientCtx.get(), SSL_SESS_CACHE_CLIENT);
        SSL_CTX_sess_set_new_cb(clientCtx.get(), countTicket);
        ticketsSeen = 0;
        Session s = handshake(plainServer(c.custom), clientCtx.get());
        ASSERT_TRUE(s.result.ok);
        // Confirms the version cap took effect, so the ticket check applies to the intended
        // version.
        ASSERT_EQ(SSL_version(s.client.get()), c.version);
        SSL_SESSION* session = SSL_get_session(s.client.get());
        bool ticket = session && SSL_SESSION_has_ticket(session);
        EXPECT_EQ(ticket, c.tickets);
        // Under TLS 1.2 a new session reaches the callback whether or not it carries a ticket. The
        // count means something only under TLS 1.3, where each ticket produces its own session.
        if (c.version == TLS1_3_VERSION) {
            EXPECT_EQ(ticketsSeen > 0, c.tickets);
        }
    }
}

TEST_F(TLSServer, CipherSuitesAndCurves) {
    const auto& p = pki();
    Tunnel rsa = listenTunnel({pairOf(p.serverRsa, "rsa.pem")});
    struct Case {
        const char* custom;
        bool rsaServer;
        int clientMax;
        bool ok;
        int wantCipher;  // low 16 bits of the suite id, 0: not checked
        int wantGroup;   // NID, 0: not checked
    };
    // Without a TLS 1.2 cap the client reaches TLS 1.3, whose suites the custom ciphersuites leave
    // alone, so an RC4-only list still lets the handshake through. Lowercase curve names and a
    // repeated curve are accepted.
    const std::vector<Case> cases = {
        {"ciphersuites: ecdhe_ecdsa-aes_256_gcm_sha384", false, TLS1_2_VERSION, true, 0xC02C, 0},
        {"ciphersuites: ecdhe_rsa-chacha20_poly1305_sha256", true, TLS1_2_VERSION, true, 0xCCA8, 0},
        {"ciphersuites: rsa-aes_128_cbc_sha", true, TLS1_2_VERSION, true, 0x002F, 0},
        // Suites the library lacks leave TLS 1.2 without any; TLS 1.3 is untouched.
        {"ciphersuites: rsa-rc4_128_sha", true, TLS1_2_VERSION, false, 0, 0},
        {"ciphersuites: rsa-rc4_128_sha", true, 0, true, 0, 0},
        {"curvepreferences: P384", false, 0, true, 0, NID_secp384r1},
        {"curvepreferences: p521, p521", false, 0, true, 0, NID_secp521r1},
        {"curvepreferences: X25519", false, TLS1_2_VERSION, true, 0, NID_X25519},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.custom);
        SslCtxPtr clientCtx = plainCtx(false);
        if (c.clientMax) SSL_CTX_set_max_proto_version(clientCtx.get(), c.clientMax);
        // The client offers all four groups, so the group chosen reveals the listener's own
        // preference.
        SSL_CTX_set1_groups_list(clientCtx.get(), "X25519:P-256:P-384:P-521");
        // Copies either the RSA tunnel or a fresh plain one, so setting Custom never touches the
        // shared rsa tunnel.
        Tunnel t = c.rsaServer ? rsa : plainServer();
        t.Listen.Custom = c.custom;
        Session s = handshake(t, clientCtx.get());
        ASSERT_EQ(s.result.ok, c.ok) << s.result.serverError;
        if (!c.ok) continue;
        if (c.wantCipher) {
            EXPECT_EQ(SSL_CIPHER_get_id(SSL_get_current_cipher(s.server.get())) & 0xffff,
                      static_cast<unsigned>(c.wantCipher));
        }
        if (c.wantGroup) {
            // SSL_get_negotiated_group returns the group's NID, the form the table uses.
            EXPECT_EQ(SSL_get_negotiated_group(s.server.get()), c.wantGroup);
        }
    }
}

TEST_F(TLSServer, CertificateAndCAWarningsAndTheNoCertificateError) {
    const auto& p = pki();
    CertKeyPair broken = pairOf(p.server, "broken.pem");
    // The key belongs to another certificate, so this pair fails to load.
    broken.KeyPem = p.client.keyPem;  // does not match
    // A pair with no certificate or key text at all.
    CertKeyPair empty{"empty.pem", "empty.key", "", "", ""};

    ::testing::internal::CaptureStderr();
    // Both pairs fail and the only CA text holds no certificate, so nothing can serve: the build
    // gives an Error, not a Fatal.
    auto none = build(
        listenTunnel({broken, empty}, "request", {caItem("no certificate here", "junk.pem")}));
    std::string out = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(none.has_value());
    ASSERT_TRUE(std::holds_alternative<Error>(none.error()));
    EXPECT_NE(failureText(none.error()).find("no certificate"), std::string::npos);
    // The second line of a warning is indented nine spaces, the width of "WARNING: ", as fatal
    // lines are under "ABORTED: ".
    EXPECT_NE(out.find("WARNING: Failed to load server certificate: broken.pem.\n         Error: "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("WARNING: Failed to load server certificate: empty.pem."),
              std::string::npos);
    EXPECT_NE(out.find("WARNING: Falied to load CA certificate file: junk.pem.\n"),
              std::string::npos);
    // Warnings appear in the order of the settings: certificates in their listed order, then CA
    // files.
    EXPECT_LT(out.find("broken.pem"), out.find("empty.pem"));
    EXPECT_LT(out.find("empty.pem"), out.find("junk.pem"));

    // The pairs that load still serve.
    ::testing::internal::CaptureStderr();
    // Only b.pem loads, so that pair alone serves.
    auto some = build(listenTunnel({broken, pairOf(p.serverB, "b.pem")}));
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(some.has_value());
    SslCtxPtr clientCtx = plainCtx(false);
    auto server = newServerSSL(*some);
    ASSERT_TRUE(server.has_value());
    SslPtr client(SSL_new(clientCtx.get()));
    // The client sends no server name, and the single loaded certificate is served anyway.
    ASSERT_TRUE(runHandshake(client.get(), server->get()).ok);
    EXPECT_EQ(peerName(client.get()), "b");
}

TEST_F(TLSServer, AdvertisedAuthoritiesSteerTheClientsCertificateChoice) {
    // Our own connecting side against our own listening side: the listener names its client CA,
    // so the client skips the certificate from another authority and sends the one it accepts.
    const auto& p = pki();
    Tunnel t = listenTunnel({pairOf(p.server, "server.pem")}, "required",
                            {caItem(p.ca.certPem, "ca.pem")});
    t.Connect.ConnectTLS = true;
    t.Connect.ServerName = "server.test";
    t.Connect.CACerts.push_back("ca.pem");
    t.Connect.CADatas.push_back(caItem(p.ca.certPem, "ca.pem"));
    // The stranger's pair is listed first; the client must pass over it because its issuer is not
    // among the authorities the listener names.
    t.Connect.Certs.assign({pairOf(p.stranger, "s.pem"), pairOf(p.client, "c.pem")});

    auto tls = build(t);
    ASSERT_TRUE(tls.has_value());
    auto server = newServerSSL(*tls);
    auto client = newClientTLS(*buildClientTLS(t, tunnelPolicy(t).serverVerify), Reporter(true));
    ASSERT_TRUE(server.has_value() && client.has_value());
    Handshake result = runHandshake(client->ssl.get(), server->get());
    ASSERT_TRUE(result.ok) << result.clientError << result.serverError;
    EXPECT_EQ(peerName(server->get()), "client");
    // SSL_get0_peer_CA_list gives the authority names the server sent in its certificate request.
    // Exactly one is expected, the CA's subject.
    const STACK_OF(X509_NAME)* names = SSL_get0_peer_CA_list(client->ssl.get());
    ASSERT_EQ(sk_X509_NAME_num(names), 1);
    EXPECT_EQ(X509_NAME_cmp(sk_X509_NAME_value(names, 0), X509_get_subject_name(p.ca.cert.get())),
              0);
}

TEST_F(TLSServer, InvalidListenSettingsAreFatal) {
    // The first setting is valid; the unknown key alone makes the whole listen settings fatal,
    // with exit code 2.
    Tunnel t = plainServer("minversion: tls1.2; bogus: 1");
    auto tls = build(t);
    ASSERT_FALSE(tls.has_value());
    ASSERT_TRUE(std::holds_alternative<Fatal>(tls.error()));
    EXPECT_EQ(std::get<Fatal>(tls.error()).exitCode, 2);
    EXPECT_EQ(failureText(tls.error()),
              "ABORTED: Tunnel <127.0.0.1:8443 -> 127.0.0.1:80> listen settings is invalid.\n"
              "         Error: Unknown custom setting: \"bogus\".\n");
}

TEST_F(TLSServer, TunnelsDoNotShareSessions) {
    // A ticket from one tunnel does not resume a session on another.
    SslCtxPtr clientCtx = plainCtx(false);
    SSL_CTX_set_session_cache_mode(clientCtx.get(), SSL_SESS_CACHE_CLIENT);
    Tunnel t = plainServer();
    Session first = handshake(t, clientCtx.get());
    ASSERT_TRUE(first.result.ok);
    // SSL_get1_session takes a reference, released by SSL_SESSION_free at the end.
    SSL_SESSION* saved = SSL_get1_session(first.client.get());
    ASSERT_NE(saved, nullptr);

    // A second connection from the same ServerTLS resumes the saved session.
    auto sameTunnel = newServerSSL(first.tls);
    SslPtr again(SSL_new(clientCtx.get()));
    SSL_set_session(again.get(), saved);
    ASSERT_TRUE(runHandshake(again.get(), sameTunnel->get()).ok);
    EXPECT_TRUE(SSL_session_reused(again.get()));

    // A new build of the same tunnel is a separate ServerTLS, so the saved session is not reused
    // there.
    Session other = handshake(t, clientCtx.get(), [&](SSL* ssl) { SSL_set_session(ssl, saved); });
    ASSERT_TRUE(other.result.ok);
    EXPECT_FALSE(SSL_session_reused(other.client.get()));
    SSL_SESSION_free(saved);
}

}  // namespace
}  // namespace fg
