// x509KeyPair on keys and certificates made by the openssl command: every plain key encoding,
// every legacy cipher, wrong pass phrases, the supplier, broken inputs and chains.
#include "config/keypair.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstdio>
#include <vector>

#include "test_pki.h"

namespace fg {
namespace {

using test::kRightPhrase;
using test::TestPki;

const std::string kPasswordText = "x509: decryption password incorrect";

std::string pki(const std::string& name) { return TestPki::get().text(name); }

// The certificates of a PEM text as OpenSSL's own reader sees them.
std::vector<X509Ptr> opensslCerts(const std::string& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    std::vector<X509Ptr> certs;
    while (X509* c = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) certs.emplace_back(c);
    ERR_clear_error();
    return certs;
}

std::string hex(const unsigned char* p, size_t n) {
    std::string out;
    char buf[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", p[i]);
        out += buf;
    }
    return out;
}

// A "RSA PRIVATE KEY" block with legacy encryption headers and CONTENT as its bytes.
std::string legacyBlock(const std::string& dekInfo, const std::string& content) {
    std::string b64(4 * ((content.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                            reinterpret_cast<const unsigned char*>(content.data()),
                            static_cast<int>(content.size()));
    b64.resize(static_cast<size_t>(n));
    return "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: " + dekInfo +
           "\n\n" + b64 + "\n-----END RSA PRIVATE KEY-----\n";
}

// PLAIN encrypted with PHRASE the way legacy PEM encryption does (AES-128-CBC, PKCS #7 padding).
std::string encryptLegacy(const std::string& plain, const std::string& phrase) {
    unsigned char iv[16];
    for (int i = 0; i < 16; ++i) iv[i] = static_cast<unsigned char>(0x30 + i);
    unsigned char key[16];
    EVP_BytesToKey(EVP_aes_128_cbc(), EVP_md5(), iv,
                   reinterpret_cast<const unsigned char*>(phrase.data()),
                   static_cast<int>(phrase.size()), 1, key, nullptr);
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    std::string out(plain.size() + 16, '\0');
    int len = 0, tail = 0;
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv);
    EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                      reinterpret_cast<const unsigned char*>(plain.data()),
                      static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &tail);
    out.resize(static_cast<size_t>(len + tail));
    return legacyBlock("AES-128-CBC," + hex(iv, 16), out);
}

void expectOpensWith(const Result<TLSCertificate>& pair, const std::string& certPem) {
    ASSERT_TRUE(pair.has_value()) << pair.error().text;
    auto expected = opensslCerts(certPem);
    ASSERT_EQ(pair->chain.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(X509_cmp(pair->chain[i].get(), expected[i].get()), 0) << "certificate " << i;
    }
    ASSERT_TRUE(pair->key);
    EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(expected[0].get()), pair->key.get()), 1);
}

TEST(KeyPairTest, PlainKeysOpenInEveryEncodingWhateverThePassPhrase) {
    struct Case {
        const char* key;
        const char* cert;
        const char* firstLine;
    };
    const Case cases[] = {
        {"rsa.key", "rsa.crt", "-----BEGIN PRIVATE KEY-----"},      // PKCS #8
        {"rsa1.key", "rsa.crt", "-----BEGIN RSA PRIVATE KEY-----"},  // PKCS #1
        {"ec.key", "ec.crt", "-----BEGIN PRIVATE KEY-----"},        // PKCS #8
        {"ec1.key", "ec.crt", "-----BEGIN EC PRIVATE KEY-----"},    // SEC 1
        {"ed.key", "ed.crt", "-----BEGIN PRIVATE KEY-----"},        // PKCS #8, Ed25519
    };
    for (const auto& c : cases) {
        const std::string key = pki(c.key);
        ASSERT_TRUE(key.starts_with(c.firstLine)) << c.key << " is not the encoding under test";
        for (const std::string phrase : {"", "anything"}) {
            SCOPED_TRACE(std::string(c.key) + " with pass phrase \"" + phrase + "\"");
            expectOpensWith(x509KeyPair(pki(c.cert), key, phrase), pki(c.cert));
        }
    }
}

TEST(KeyPairTest, EachLegacyCipherOpensWithTheRightPassPhraseOnly) {
    struct Case {
        const char* key;
        const char* cert;
        const char* cipher;
    };
    const Case cases[] = {
        {"rsa-des.key", "rsa.crt", "DES-CBC"},        {"rsa-des3.key", "rsa.crt", "DES-EDE3-CBC"},
        {"rsa-aes128.key", "rsa.crt", "AES-128-CBC"}, {"rsa-aes192.key", "rsa.crt", "AES-192-CBC"},
        {"rsa-aes256.key", "rsa.crt", "AES-256-CBC"}, {"ec-aes256.key", "ec.crt", "AES-256-CBC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string key = pki(c.key);
        ASSERT_NE(key.find(std::string("DEK-Info: ") + c.cipher + ","), std::string::npos);
        expectOpensWith(x509KeyPair(pki(c.cert), key, kRightPhrase), pki(c.cert));

        // A wrong pass phrase almost always breaks the padding; once in a few hundred it decrypts
        // to garbage with valid padding instead. Three wrong ones never all do.
        int passwordErrors = 0;
        for (const std::string wrong : {"", "wrong", "Right phrase"}) {
            auto pair = x509KeyPair(pki(c.cert), key, wrong);
            ASSERT_FALSE(pair.has_value()) << "opened with \"" << wrong << "\"";
            if (pair.error().text == kPasswordText) ++passwordErrors;
        }
        EXPECT_GE(passwordErrors, 1);
    }
}

TEST(KeyPairTest, WrongPassPhraseWithValidPaddingGivesTheParseError) {
    const std::string key = encryptLegacy("certainly not a DER private key", "wrong");
    auto pair = x509KeyPair(pki("rsa.crt"), key, "wrong");
    ASSERT_FALSE(pair.has_value());
    EXPECT_NE(pair.error().text, kPasswordText);
    EXPECT_NE(pair.error().text.find("does not parse"), std::string::npos) << pair.error().text;

    // The same block with a phrase that breaks the padding.
    auto other = x509KeyPair(pki("rsa.crt"), key, "something else");
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error().text, kPasswordText);
}

TEST(KeyPairTest, DecryptedContentIsParsedAsTheKey) {
    // Our own legacy encryption of a real PKCS #1 key: proves the derivation and IV use match.
    const std::string cert = pki("rsa.crt");
    const std::string keyText = pki("rsa1.key");
    BioPtr bio(BIO_new_mem_buf(keyText.data(), static_cast<int>(keyText.size())));
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* der = nullptr;
    long len = 0;
    ASSERT_EQ(PEM_read_bio(bio.get(), &name, &header, &der, &len), 1);
    std::string plain(reinterpret_cast<char*>(der), static_cast<size_t>(len));
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(der);
    expectOpensWith(x509KeyPair(cert, encryptLegacy(plain, "p"), "p"), cert);
}

TEST(KeyPairTest, SupplierIsAskedOnlyForAnEncryptedKeyWithoutPassPhrase) {
    const std::string cert = pki("rsa.crt");
    const std::string encrypted = pki("rsa-aes128.key");
    int calls = 0;
    PassphraseSupplier right = [&]() -> Result<std::string> {
        ++calls;
        return std::string(kRightPhrase);
    };

    expectOpensWith(x509KeyPair(cert, encrypted, "", right), cert);
    EXPECT_EQ(calls, 1);

    calls = 0;
    EXPECT_TRUE(x509KeyPair(cert, pki("rsa.key"), "", right).has_value());
    EXPECT_EQ(calls, 0) << "asked for a plain key";

    calls = 0;
    EXPECT_FALSE(x509KeyPair(cert, encrypted, "given", right).has_value());
    EXPECT_EQ(calls, 0) << "asked although a pass phrase was given";

    PassphraseSupplier failing = []() -> Result<std::string> {
        return std::unexpected(Error{"no terminal here", 0});
    };
    auto pair = x509KeyPair(cert, encrypted, "", failing);
    ASSERT_FALSE(pair.has_value());
    EXPECT_EQ(pair.error().text, "no terminal here");
}

TEST(KeyPairTest, DekInfoProblemsGiveTheirOwnErrors) {
    const std::string sixteen(16, 'x');
    const std::string iv16 = "00112233445566778899AABBCCDDEEFF";
    struct Case {
        const char* what;
        std::string key;
        const char* errorPart;
    };
    const Case cases[] = {
        {"no comma", legacyBlock("AES-128-CBC", sixteen), "malformed DEK-Info header"},
        {"unknown cipher", legacyBlock("AES-128-CTR," + iv16, sixteen), "unsupported DEK-Info cipher"},
        {"cipher names match exactly", legacyBlock("aes-128-cbc," + iv16, sixteen),
         "unsupported DEK-Info cipher"},
        {"IV not hex", legacyBlock("AES-128-CBC,ZZ112233445566778899AABBCCDDEEFF", sixteen),
         "malformed DEK-Info IV"},
        {"IV odd length", legacyBlock("AES-128-CBC,0011223", sixteen), "malformed DEK-Info IV"},
        {"IV too short", legacyBlock("AES-128-CBC,0011223344556677", sixteen), "IV has 8 bytes"},
        {"DES IV too long", legacyBlock("DES-CBC," + iv16, sixteen), "IV has 16 bytes"},
        {"not whole blocks", legacyBlock("AES-128-CBC," + iv16, std::string(20, 'x')),
         "whole number"},
        {"empty content", legacyBlock("AES-128-CBC," + iv16, ""), "whole number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto pair = x509KeyPair(pki("rsa.crt"), c.key, "p");
        ASSERT_FALSE(pair.has_value());
        EXPECT_NE(pair.error().text.find(c.errorPart), std::string::npos) << pair.error().text;
    }
}

TEST(KeyPairTest, KeyTextProblemsAreNotMistakenForAWrongPassPhrase) {
    const std::string rsaKey = pki("rsa1.key");
    const std::string truncated = rsaKey.substr(0, rsaKey.size() / 2);
    const std::string notDer =
        "-----BEGIN RSA PRIVATE KEY-----\nAAECAwQFBgcICQ==\n-----END RSA PRIVATE KEY-----\n";
    std::string publicAsPrivate = pki("rsa-pub.pem");
    for (const char* from : {"BEGIN PUBLIC KEY", "END PUBLIC KEY"}) {
        std::string to = from;
        to.replace(to.find("PUBLIC"), 6, "PRIVATE");
        publicAsPrivate.replace(publicAsPrivate.find(from), std::string(from).size(), to);
    }
    struct Case {
        const char* what;
        std::string key;
        const char* cert;
        const char* errorPart;
    };
    const Case cases[] = {
        {"empty key text", "", "rsa.crt", "no PEM block"},
        {"no PEM block", "just some text\n", "rsa.crt", "no PEM block"},
        {"binary", std::string("\0\x01\xff\x80-----BEGIN\0", 13), "rsa.crt", "no PEM block"},
        {"truncated", truncated, "rsa.crt", "no PEM block"},
        {"parameters before the key", pki("ecparam.key"), "ecparam.crt", "\"EC PARAMETERS\""},
        {"certificate as key", pki("rsa.crt"), "rsa.crt", "\"CERTIFICATE\""},
        {"encrypted PKCS #8", pki("rsa-pkcs8enc.key"), "rsa.crt", "does not parse"},
        {"public key labelled private", publicAsPrivate, "rsa.crt", "does not parse"},
        {"not DER", notDer, "rsa.crt", "does not parse"},
        {"EC key with RSA certificate", pki("ec1.key"), "rsa.crt", "does not match"},
        {"first block only", pki("ec1.key") + rsaKey, "rsa.crt", "does not match"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto pair = x509KeyPair(pki(c.cert), c.key, kRightPhrase);
        ASSERT_FALSE(pair.has_value());
        EXPECT_NE(pair.error().text, kPasswordText);
        EXPECT_NE(pair.error().text.find(c.errorPart), std::string::npos) << pair.error().text;
        EXPECT_EQ(ERR_peek_error(), 0u) << "error queue left behind";
    }
}

TEST(KeyPairTest, AnythingAfterTheFirstKeyBlockIsIgnored) {
    const std::string key = pki("rsa1.key") + "trailing words\n" + pki("ec1.key");
    expectOpensWith(x509KeyPair(pki("rsa.crt"), key, ""), pki("rsa.crt"));
}

TEST(KeyPairTest, CertificateTextProblems) {
    const std::string cert = pki("rsa.crt");
    const std::string badDer =
        "-----BEGIN CERTIFICATE-----\nAAECAwQFBgcICQ==\n-----END CERTIFICATE-----\n";
    struct Case {
        const char* what;
        std::string cert;
        const char* errorPart;
    };
    const Case cases[] = {
        {"empty", "", "no CERTIFICATE"},
        {"only a key", pki("rsa.key"), "no CERTIFICATE"},
        {"truncated", cert.substr(0, cert.size() - 10), "no CERTIFICATE"},
        {"mislabelled", pki("rsa-pub.pem"), "no CERTIFICATE"},
        {"garbage content", badDer, "certificate 1"},
        {"garbage second certificate", cert + badDer, "certificate 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto pair = x509KeyPair(c.cert, pki("rsa.key"), "");
        ASSERT_FALSE(pair.has_value());
        EXPECT_NE(pair.error().text.find(c.errorPart), std::string::npos) << pair.error().text;
    }
}

TEST(KeyPairTest, ChainKeepsTextOrderAndTheKeyMustMatchTheFirst) {
    const std::string chain = pki("leaf.crt") + pki("leaf.key") + "between blocks\n" +
                              pki("ca.crt") + pki("rsa.crt");
    auto pair = x509KeyPair(chain, pki("leaf.key"), "");
    expectOpensWith(pair, chain);
    EXPECT_EQ(pair->chain.size(), 3u);

    const std::string caFirst = pki("ca.crt") + pki("leaf.crt");
    auto wrongOrder = x509KeyPair(caFirst, pki("leaf.key"), "");
    ASSERT_FALSE(wrongOrder.has_value());
    EXPECT_NE(wrongOrder.error().text.find("does not match"), std::string::npos);
}

TEST(KeyPairTest, KeyIsDecryptedBeforeTheCertificateIsRead) {
    // A missing certificate does not hide a wrong pass phrase, so the loading step still prompts.
    int passwordErrors = 0;
    for (const std::string wrong : {"", "wrong", "Right phrase"}) {
        auto pair = x509KeyPair("", pki("rsa-aes256.key"), wrong);
        ASSERT_FALSE(pair.has_value());
        if (pair.error().text == kPasswordText) ++passwordErrors;
    }
    EXPECT_GE(passwordErrors, 1);
}

}  // namespace
}  // namespace fg
