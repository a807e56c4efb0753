// Test support for the TLS units: certificates made on the fly with the OpenSSL API, and
// handshakes between two SSL objects over an in-memory BIO pair (no sockets, bounded steps).
#pragma once

#include <openssl/ssl.h>

#include <string>
#include <vector>

#include "config/keypair.h"
#include "config/model.h"

namespace fg::testing_tls {

enum class KeyKind { P256, P384, RSA1024, RSA2048 };

struct TestCert {
    X509Ptr cert;
    EvpPkeyPtr key;
    std::string certPem;
    std::string keyPem;
    std::string der;
};

struct CertSpec {
    std::string cn;
    std::vector<std::string> dns;
    std::vector<std::string> ips;
    bool isCA = false;
    const TestCert* issuer = nullptr;  // null: self-signed
    KeyKind key = KeyKind::P256;
};

TestCert makeCert(const CertSpec& wanted);

// A pair record for a tunnel side; CHAIN_PEM is appended to the certificate text.
CertKeyPair pairOf(const TestCert& cert, const std::string& name, const std::string& chainPem = "");
CertItem caItem(const std::string& pem, const std::string& name);

// A plain OpenSSL context (no verification) presenting CERT (with CHAIN) when given.
SslCtxPtr plainCtx(bool server, const TestCert* cert = nullptr,
                   const std::vector<const TestCert*>& chain = {});

struct Handshake {
    bool ok = false;
    std::string clientError;  // tlsErrorText of the side that failed, empty when it did not
    std::string serverError;
};

// Connects CLIENT and SERVER through a BIO pair and runs both handshakes to the end. After a
// success the server sends one byte that the client reads, so post-handshake messages (TLS 1.3
// tickets) reach the client.
Handshake runHandshake(SSL* client, SSL* server);

// The common name of the certificate SSL's peer presented, empty when none.
std::string peerName(SSL* ssl);

// Certificates shared by the TLS tests, made once.
struct Pki {
    TestCert ca;          // "Test CA"
    TestCert otherCa;     // "Other CA"
    TestCert server;      // by ca: DNS server.test, IP 127.0.0.1
    TestCert serverDns;   // by ca: DNS server.test only
    TestCert serverB;     // by ca: DNS b.test
    TestCert serverRsa;   // by ca, RSA 2048: DNS server.test
    TestCert client;      // by ca
    TestCert weakClient;  // by ca, RSA 1024
    TestCert stranger;    // by otherCa: DNS server.test
    TestCert selfSigned;  // self-signed: DNS server.test, IP 127.0.0.1
};
const Pki& pki();

}  // namespace fg::testing_tls
