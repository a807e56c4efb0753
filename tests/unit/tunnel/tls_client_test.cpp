#include "tunnel/tls_client.h"

#include <gtest/gtest.h>

#include <string_view>
#include <thread>

#include "tls_test_support.h"

namespace fg {
namespace {

using namespace testing_tls;

struct ConnectSide {
    std::string addr = "127.0.0.1";
    std::string serverName = {};
    std::string serverVerify = {};
    std::vector<CertItem> cas = {};
    std::vector<CertKeyPair> certs = {};
    std::string custom = {};
};

Tunnel connectTunnel(const ConnectSide& side) {
    Tunnel t;
    t.Listen.Addr = "";
    t.Listen.Port = 9000;
    t.Connect.Addr = side.addr;
    t.Connect.Port = 443;
    t.Connect.ConnectTLS = true;
    t.Connect.ServerName = side.serverName;
    t.Connect.ServerVerify = side.serverVerify;
    t.Connect.CADatas.assign(side.cas);
    for (const CertItem& item : side.cas) t.Connect.CACerts.push_back(item.CertFile);
    t.Connect.Certs.assign(side.certs);
    t.Connect.Custom = side.custom;
    return t;
}

// The shared client context of TUNNEL with its own "server-verify".
std::shared_ptr<const ClientTLSContext> sharedClient(const Tunnel& tunnel) {
    return buildClientTLS(tunnel, parseServerVerify(tunnel.Connect.ServerVerify));
}

// A client connection of TUNNEL, from a context of its own, warnings in mono.
Result<ClientTLS> newClient(const Tunnel& tunnel) {
    return newClientTLS(*sharedClient(tunnel), Reporter(true));
}

std::vector<CertItem> trustCa() {
    return {caItem(pki().ca.certPem, "ca.pem")};
}

struct Dial {
    SslPtr client;
    SslPtr server;
    Handshake result;
};

// A handshake between a new client connection of SHARED and a server of SERVER_CTX.
Dial dialWith(const ClientTLSContext& shared, SSL_CTX* serverCtx) {
    Dial d;
    auto tls = newClientTLS(shared, Reporter(true));
    EXPECT_TRUE(tls.has_value()) << (tls ? "" : tls.error().text);
    if (!tls) return d;
    d.client = std::move(tls->ssl);
    d.server.reset(SSL_new(serverCtx));
    d.result = runHandshake(d.client.get(), d.server.get());
    return d;
}

// The same with a client context of its own for SIDE.
Dial dial(const ConnectSide& side, SSL_CTX* serverCtx) {
    return dialWith(*sharedClient(connectTunnel(side)), serverCtx);
}

std::string sniSeen(SSL* server) {
    const char* name = SSL_get_servername(server, TLSEXT_NAMETYPE_host_name);
    return name ? name : "(none)";
}

class TLSClient : public ::testing::Test {
protected:
    void SetUp() override {
        pki();
    }
};

TEST_F(TLSClient, ServerNameOrAddressIsVerifiedAndSentOnlyWhenNotAnIP) {
    const auto& p = pki();
    struct Case {
        const char* name;
        const char* addr;
        const char* serverName;
        const TestCert* serverCert;
        bool ok;
        const char* sni;
    };
    const std::vector<Case> cases = {
        {"IP address matched against IP names", "127.0.0.1", "", &p.server, true, "(none)"},
        {"IP address, certificate without it", "127.0.0.1", "", &p.serverDns, false, ""},
        {"server name wins over the address", "127.0.0.1", "server.test", &p.serverDns, true,
         "server.test"},
        {"host name as address", "server.test", "", &p.serverDns, true, "server.test"},
        {"name not in the certificate", "127.0.0.1", "other.test", &p.server, false, ""},
        {"IP as server name", "backend", "127.0.0.1", &p.server, true, "(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SslCtxPtr serverCtx = plainCtx(true, c.serverCert);
        ConnectSide side;
        side.addr = c.addr;
        side.serverName = c.serverName;
        side.cas = trustCa();
        Dial d = dial(side, serverCtx.get());
        EXPECT_EQ(d.result.ok, c.ok) << d.result.clientError;
        if (c.ok) {
            EXPECT_EQ(sniSeen(d.server.get()), c.sni);
        } else {
            EXPECT_NE(d.result.clientError.find("certificate verify failed"), std::string::npos)
                << d.result.clientError;
        }
    }
}

TEST_F(TLSClient, SkipIsExactAndMakesNoPool) {
    const auto& p = pki();
    SslCtxPtr serverCtx = plainCtx(true, &p.stranger);  // not from the trusted CA
    struct Case {
        const char* verify;
        bool ok;
    };
    for (const Case& c :
         std::vector<Case>{{"skip", true}, {"Skip", false}, {"skip ", false}, {"", false}}) {
        SCOPED_TRACE(c.verify);
        ConnectSide side;
        side.serverName = "server.test";
        side.serverVerify = c.verify;
        side.cas = {caItem("no certificate here", "junk.pem")};
        ::testing::internal::CaptureStderr();
        Dial d = dial(side, serverCtx.get());
        std::string out = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(d.result.ok, c.ok) << d.result.clientError;
        // The pool (and its warning) exists only when verifying.
        EXPECT_EQ(out.find("Falied to load CA certificate file: junk.pem.") != std::string::npos,
                  !c.ok)
            << out;
    }
}

TEST_F(TLSClient, WithoutCAFilesTheSystemRootsAreUsed) {
    const auto& p = pki();
    SslCtxPtr serverCtx = plainCtx(true, &p.selfSigned);
    ConnectSide side;
    side.serverName = "server.test";
    Dial d = dial(side, serverCtx.get());
    EXPECT_FALSE(d.result.ok);
    EXPECT_NE(d.result.clientError.find("certificate verify failed"), std::string::npos);

    side.cas = {caItem(p.selfSigned.certPem, "self.pem")};
    EXPECT_TRUE(dial(side, serverCtx.get()).result.ok);
}

TEST_F(TLSClient, PinnedServerCertificates) {
    const auto& p = pki();
    struct Case {
        const char* name;
        const TestCert* serverCert;
        bool sendsCa;
        std::vector<CertItem> cas;
        const char* verify;
        bool ok;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"self-signed and listed",
         &p.selfSigned,
         false,
         {caItem(p.selfSigned.certPem, "s.pem")},
         "cert",
         true,
         ""},
        {"CA listed, server sends only its own", &p.server, false, trustCa(), "cert", false,
         "Failed to verify server certificate"},
        {"CA listed and sent along", &p.server, true, trustCa(), "cert", true, ""},
        {"own certificate in the second block",
         &p.server,
         false,
         {caItem(p.ca.certPem + p.server.certPem, "both.pem")},
         "cert",
         true,
         ""},
        {"no CA files: the system roots refuse it first",
         &p.selfSigned,
         false,
         {},
         "cert",
         false,
         "certificate verify failed"},
        {"\"Cert\" is no pin", &p.server, false, trustCa(), "Cert", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const TestCert*> chain;
        if (c.sendsCa) chain.push_back(&p.ca);
        SslCtxPtr serverCtx = plainCtx(true, c.serverCert, chain);
        ConnectSide side;
        side.serverName = "server.test";
        side.serverVerify = c.verify;
        side.cas = c.cas;
        Dial d = dial(side, serverCtx.get());
        EXPECT_EQ(d.result.ok, c.ok) << d.result.clientError;
        if (!c.ok) {
            EXPECT_NE(d.result.clientError.find(c.error), std::string::npos)
                << d.result.clientError;
        }
    }
}

TEST_F(TLSClient, VersionLimits) {
    struct Case {
        const char* custom;
        int serverVersion;  // the only version the server speaks
        bool ok;
    };
    const std::vector<Case> cases = {
        {"", TLS1_1_VERSION, false},
        {"", TLS1_2_VERSION, true},
        {"", TLS1_3_VERSION, true},
        {"minversion: tls1.1", TLS1_1_VERSION, true},
        {"minversion: ssl3.0", TLS1_VERSION, true},
        {"maxversion: tls1.2", TLS1_3_VERSION, false},
        {"maxversion: ssl3.0", TLS1_2_VERSION, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.custom) + " " + std::to_string(c.serverVersion));
        SslCtxPtr serverCtx = plainCtx(true, &pki().server);
        SSL_CTX_set_security_level(serverCtx.get(), 0);
        SSL_CTX_set_min_proto_version(serverCtx.get(), c.serverVersion);
        SSL_CTX_set_max_proto_version(serverCtx.get(), c.serverVersion);
        ConnectSide side;
        side.cas = trustCa();
        side.custom = c.custom;
        Dial d = dial(side, serverCtx.get());
        EXPECT_EQ(d.result.ok, c.ok) << d.result.clientError;
        if (c.ok) {
            EXPECT_EQ(SSL_version(d.client.get()), c.serverVersion);
        }
    }
}

TEST_F(TLSClient, ApplicationProtocolsAndCurvesAreOffered) {
    SslCtxPtr serverCtx = plainCtx(true, &pki().server);
    SSL_CTX_set1_groups_list(serverCtx.get(), "X25519:P-256:P-384:P-521");
    SSL_CTX_set_alpn_select_cb(
        serverCtx.get(),
        [](SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
           unsigned inlen, void*) {
            // Pick the client's last name, to see the whole list arrived in order.
            unsigned i = 0, last = 0;
            while (i < inlen) {
                last = i;
                i += 1 + in[i];
            }
            *out = in + last + 1;
            *outlen = in[last];
            return SSL_TLSEXT_ERR_OK;
        },
        nullptr);
    ConnectSide side;
    side.cas = trustCa();
    side.custom = "nextprotos: h2, imap; curvepreferences: P384, X25519";
    Dial d = dial(side, serverCtx.get());
    ASSERT_TRUE(d.result.ok) << d.result.clientError;
    const unsigned char* proto = nullptr;
    unsigned len = 0;
    SSL_get0_alpn_selected(d.client.get(), &proto, &len);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(proto), len), "imap");
    EXPECT_EQ(SSL_get_negotiated_group(d.server.get()), NID_secp384r1);
}

TEST_F(TLSClient, TicketsOffMeansNoneOffered) {
    for (bool off : {false, true}) {
        SCOPED_TRACE(off);
        SslCtxPtr serverCtx = plainCtx(true, &pki().server);
        SSL_CTX_set_max_proto_version(serverCtx.get(), TLS1_2_VERSION);
        ConnectSide side;
        side.cas = trustCa();
        side.custom = off ? "sessionticketsdisabled: true" : "";
        Dial d = dial(side, serverCtx.get());
        ASSERT_TRUE(d.result.ok) << d.result.clientError;
        SSL_SESSION* session = SSL_get_session(d.client.get());
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(SSL_SESSION_has_ticket(session), !off);
    }
}

TEST_F(TLSClient, EmptyProtocolNameFailsBeforeAnythingIsSent) {
    auto tls = newClient(connectTunnel({.cas = trustCa(), .custom = "nextprotos: h2,,x"}));
    ASSERT_FALSE(tls.has_value());
    EXPECT_NE(tls.error().text.find("application protocol"), std::string::npos);
    EXPECT_FALSE(newClient(connectTunnel({.cas = trustCa(), .custom = "nextprotos:"})));

    // Every client of the tunnel fails the same way, after the warnings it would have had.
    auto shared = sharedClient(
        connectTunnel({.cas = {caItem("nothing", "junk.pem")}, .custom = "nextprotos: h2,,x"}));
    for (int client = 0; client < 2; ++client) {
        SCOPED_TRACE(client);
        ::testing::internal::CaptureStderr();
        auto failed = newClientTLS(*shared, Reporter(true));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "WARNING: Falied to load CA certificate file: junk.pem.\n");
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().text, tls.error().text);
    }
}

TEST_F(TLSClient, FirstSuitableClientCertificateIsSent) {
    const auto& p = pki();
    // A server that requires a certificate from the test CA, naming it in its request.
    auto requiring = [&](const char* sigalgs) {
        SslCtxPtr ctx = plainCtx(true, &p.server);
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.get()), p.ca.cert.get());
        SSL_CTX_add_client_CA(ctx.get(), p.ca.cert.get());
        if (sigalgs) SSL_CTX_set1_client_sigalgs_list(ctx.get(), sigalgs);
        return ctx;
    };
    CertKeyPair broken = pairOf(p.client, "broken.pem");
    broken.KeyPem = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
    struct Case {
        const char* name;
        std::vector<CertKeyPair> certs;
        const char* sigalgs;
        const char* want;  // the name the server sees, empty: none sent
    };
    const std::vector<Case> cases = {
        {"issuer not accepted, then accepted",
         {pairOf(p.stranger, "s.pem"), pairOf(p.client, "c.pem")},
         nullptr,
         "client"},
        {"first of two suitable",
         {pairOf(p.client, "c.pem"), pairOf(p.serverRsa, "r.pem")},
         nullptr,
         "client"},
        {"key type the server signs with",
         {pairOf(p.client, "c.pem"), pairOf(p.serverRsa, "r.pem")},
         "RSA-PSS+SHA256:rsa_pss_rsae_sha384",
         "server-rsa"},
        {"none suits: none sent", {pairOf(p.stranger, "s.pem")}, nullptr, ""},
        {"a pair that fails to load is left out",
         {broken, pairOf(p.client, "c.pem")},
         nullptr,
         "client"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SslCtxPtr serverCtx = requiring(c.sigalgs);
        ConnectSide side;
        side.cas = trustCa();
        side.certs = c.certs;
        ::testing::internal::CaptureStderr();
        Dial d = dial(side, serverCtx.get());
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(d.result.ok, *c.want != '\0') << d.result.serverError;
        EXPECT_EQ(peerName(d.server.get()), c.want);
    }
}

TEST_F(TLSClient, LoadWarningsAreSaidForEveryClientAndNotWhenBuilding) {
    const auto& p = pki();
    CertKeyPair broken = pairOf(p.client, "broken.pem");
    broken.KeyPem = p.server.keyPem;
    ConnectSide side;
    side.cas = {caItem(p.ca.certPem, "ca.pem"), caItem("nothing", "junk.pem")};
    side.certs = {pairOf(p.client, "c.pem"), broken};
    ::testing::internal::CaptureStderr();
    auto shared = sharedClient(connectTunnel(side));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    std::vector<std::string> said;
    for (int client = 0; client < 2; ++client) {
        ::testing::internal::CaptureStderr();
        auto tls = newClientTLS(*shared, Reporter(true));
        said.push_back(::testing::internal::GetCapturedStderr());
        EXPECT_TRUE(tls.has_value());
    }
    const std::string& out = said[0];
    EXPECT_EQ(out.find("WARNING: Failed to load client certificate and private key: "
                       "<:9000 -> 127.0.0.1:443> - 1.\n         Error: "),
              0u)
        << out;
    EXPECT_EQ(out.find(" - 0."), std::string::npos);
    const std::string_view caLine = "WARNING: Falied to load CA certificate file: junk.pem.\n";
    size_t ca = out.find(caLine);
    ASSERT_NE(ca, std::string::npos) << out;
    EXPECT_EQ(ca + caLine.size(), out.size())
        << "the client certificate's warning first, the CA text's last: " << out;
    EXPECT_EQ(out.find("ca.pem"), std::string::npos);
    EXPECT_EQ(said[1], said[0]);
}

// A server that would resume: it keeps sessions in its cache and issues tickets.
TEST_F(TLSClient, EveryClientOfOneContextDoesAFullHandshake) {
    for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        SCOPED_TRACE(version);
        SslCtxPtr serverCtx = plainCtx(true, &pki().server);
        SSL_CTX_set_min_proto_version(serverCtx.get(), version);
        SSL_CTX_set_max_proto_version(serverCtx.get(), version);
        SSL_CTX_set_session_cache_mode(serverCtx.get(), SSL_SESS_CACHE_SERVER);
        const unsigned char sid[] = "resumable";
        SSL_CTX_set_session_id_context(serverCtx.get(), sid, sizeof sid);

        auto shared = sharedClient(connectTunnel({.cas = trustCa()}));
        for (int client = 0; client < 3; ++client) {
            SCOPED_TRACE(client);
            Dial d = dialWith(*shared, serverCtx.get());
            ASSERT_TRUE(d.result.ok) << d.result.clientError << d.result.serverError;
            EXPECT_FALSE(SSL_session_reused(d.client.get()));
            EXPECT_FALSE(SSL_session_reused(d.server.get()));
        }

        // The server does resume a client that offers its session: the check above can tell.
        Dial first = dialWith(*shared, serverCtx.get());
        ASSERT_TRUE(first.result.ok);
        SSL_SESSION* kept = SSL_get1_session(first.client.get());
        ASSERT_NE(kept, nullptr);
        auto again = newClientTLS(*shared, Reporter(true));
        ASSERT_TRUE(again.has_value());
        SSL_set_session(again->ssl.get(), kept);
        SSL_SESSION_free(kept);
        SslPtr server(SSL_new(serverCtx.get()));
        ASSERT_TRUE(runHandshake(again->ssl.get(), server.get()).ok);
        EXPECT_TRUE(SSL_session_reused(again->ssl.get()));
    }
}

// One context serves clients on several threads at once (run under the thread sanitizer too):
// verification, the certificate choice and the pin check only read it.
TEST_F(TLSClient, ClientsOnSeveralThreadsShareOneContext) {
    const auto& p = pki();
    SslCtxPtr serverCtx = plainCtx(true, &p.server, {&p.ca});
    SSL_CTX_set_verify(serverCtx.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                       nullptr);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(serverCtx.get()), p.ca.cert.get());
    SSL_CTX_add_client_CA(serverCtx.get(), p.ca.cert.get());
    ConnectSide side;
    side.serverName = "server.test";
    side.serverVerify = "cert";
    side.cas = trustCa();
    side.certs = {pairOf(p.stranger, "s.pem"), pairOf(p.client, "c.pem")};
    auto shared = sharedClient(connectTunnel(side));

    constexpr int kThreads = 3;
    constexpr int kHandshakesEach = 8;
    std::vector<int> passed(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kHandshakesEach; ++i) {
                auto tls = newClientTLS(*shared, Reporter(true));
                if (!tls) continue;
                SslPtr server(SSL_new(serverCtx.get()));
                Handshake result = runHandshake(tls->ssl.get(), server.get());
                if (result.ok && peerName(server.get()) == "client") ++passed[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(passed, std::vector<int>(kThreads, kHandshakesEach));
}

TEST_F(TLSClient, ConnectSettingsAreCheckedOnlyForTLS) {
    Tunnel t = connectTunnel({.custom = "curvepreferences: P224"});
    FatalStatus fatal = checkConnectSettings(t);
    ASSERT_TRUE(fatal);
    EXPECT_EQ(fatal->exitCode, 2);
    EXPECT_EQ(fatalText(*fatal, true),
              "ABORTED: Tunnel <:9000 -> 127.0.0.1:443> connect settings is invalid.\n"
              "         Error: Invalid custom setting: \"CurvePreferences: P224\".\n");
    t.Connect.ConnectTLS = false;
    EXPECT_FALSE(checkConnectSettings(t));  // not looked at
    t.Connect.ConnectTLS = true;
    t.Connect.Custom = "minversion: tls1.2";
    EXPECT_FALSE(checkConnectSettings(t));
}

TEST(IsIPAddress, TextualAddressesOnly) {
    EXPECT_TRUE(isIPAddress("127.0.0.1"));
    EXPECT_TRUE(isIPAddress("::1"));
    EXPECT_TRUE(isIPAddress("2001:db8::7"));
    EXPECT_FALSE(isIPAddress("localhost"));
    EXPECT_FALSE(isIPAddress("[::1]"));
    EXPECT_FALSE(isIPAddress("127.0.0.1 "));
    EXPECT_FALSE(isIPAddress(""));
}

}  // namespace
}  // namespace fg
