// x509KeyPair on keys and certificates made by the openssl command: every plain key encoding,
// every legacy cipher, the encrypted PKCS #8 schemes, wrong pass phrases, the supplier, broken
// inputs and chains.
#include "config/keypair.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <cstdio>
#include <vector>

#include "config/pem.h"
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

// A PEM block of TYPE with HEADERS (header lines, each ending in "\n") and CONTENT as its bytes.
std::string pemText(const std::string& type, const std::string& headers, const std::string& content) {
    std::string b64(4 * ((content.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                            reinterpret_cast<const unsigned char*>(content.data()),
                            static_cast<int>(content.size()));
    b64.resize(static_cast<size_t>(n));
    return "-----BEGIN " + type + "-----\n" + headers + (headers.empty() ? "" : "\n") + b64 +
           "\n-----END " + type + "-----\n";
}

// A "RSA PRIVATE KEY" block with legacy encryption headers and CONTENT as its bytes.
std::string legacyBlock(const std::string& dekInfo, const std::string& content) {
    return pemText("RSA PRIVATE KEY", "Proc-Type: 4,ENCRYPTED\nDEK-Info: " + dekInfo + "\n", content);
}

// TEXT with every FROM replaced by TO.
std::string relabel(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The DER of an object identifier given in dotted form, as it appears inside a structure.
std::string oidDer(const char* dotted) {
    std::unique_ptr<ASN1_OBJECT, OpenSSLFree<ASN1_OBJECT_free>> obj(OBJ_txt2obj(dotted, 1));
    unsigned char* der = nullptr;
    int n = i2d_ASN1_OBJECT(obj.get(), &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n > 0 ? n : 0));
    OPENSSL_free(der);
    return out;
}

// The decoded content of the first PEM block of TEXT.
std::string firstBlockBytes(const std::string& text) {
    size_t pos = 0;
    auto block = decodePem(text, pos);
    return block ? block->bytes : std::string();
}

// CONTENT encrypted with PHRASE by PBES2 (PBKDF2 with HMAC-SHA-256, AES-128-CBC) as an "ENCRYPTED
// PRIVATE KEY" block, as OpenSSL writes a key; SCHEME, when given, then replaces the algorithm.
std::string encryptPkcs8(const std::string& content, const std::string& phrase,
                         const char* scheme = nullptr) {
    unsigned char salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::unique_ptr<X509_ALGOR, OpenSSLFree<X509_ALGOR_free>> pbes2(
        PKCS5_pbe2_set_iv(EVP_aes_128_cbc(), 2048, salt, sizeof salt, nullptr, NID_hmacWithSHA256));
    unsigned char* encrypted = nullptr;
    int encryptedLen = 0;
    PKCS12_pbe_crypt_ex(pbes2.get(), phrase.c_str(), static_cast<int>(phrase.size()),
                        reinterpret_cast<const unsigned char*>(content.data()),
                        static_cast<int>(content.size()), &encrypted, &encryptedLen, 1, nullptr,
                        nullptr);
    std::unique_ptr<X509_SIG, OpenSSLFree<X509_SIG_free>> sig(X509_SIG_new());
    X509_ALGOR* alg = nullptr;
    ASN1_OCTET_STRING* data = nullptr;
    X509_SIG_getm(sig.get(), &alg, &data);
    X509_ALGOR_copy(alg, pbes2.get());
    if (scheme != nullptr) X509_ALGOR_set0(alg, OBJ_txt2obj(scheme, 0), V_ASN1_NULL, nullptr);
    ASN1_OCTET_STRING_set(data, encrypted, encryptedLen);
    OPENSSL_free(encrypted);
    unsigned char* der = nullptr;
    int derLen = i2d_X509_SIG(sig.get(), &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(derLen > 0 ? derLen : 0));
    OPENSSL_free(der);
    return pemText("ENCRYPTED PRIVATE KEY", "", out);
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
    for (const char* keyName : {"rsa-aes128.key", "rsa-p8-aes256.key"}) {
        SCOPED_TRACE(keyName);
        const std::string encrypted = pki(keyName);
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
}

TEST(KeyPairTest, EncryptedPkcs8OfEachSchemeOpensWithTheRightPassPhraseOnly) {
    const char* pbkdf2 = "1.2.840.113549.1.5.12";
    const char* scrypt = "1.3.6.1.4.1.11591.4.11";
    const char* pkcs12Des3 = "1.2.840.113549.1.12.1.3";
    struct Case {
        const char* key;
        const char* cert;
        const char* scheme;  // the key derivation the file must name
    };
    const Case cases[] = {
        {"rsa-pkcs8enc.key", "rsa.crt", pbkdf2},  {"rsa-p8-aes256.key", "rsa.crt", pbkdf2},
        {"rsa-p8-scrypt.key", "rsa.crt", scrypt}, {"rsa-p8-pbes1.key", "rsa.crt", pkcs12Des3},
        {"ec-p8-aes128.key", "ec.crt", pbkdf2},   {"ec-p8-scrypt.key", "ec.crt", scrypt},
        {"ecgen.key", "ecgen.crt", pbkdf2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string key = pki(c.key);
        ASSERT_TRUE(key.starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
        ASSERT_NE(firstBlockBytes(key).find(oidDer(c.scheme)), std::string::npos)
            << "not the scheme under test";
        expectOpensWith(x509KeyPair(pki(c.cert), key, kRightPhrase), pki(c.cert));
        // Every wrong pass phrase is reported as one, even those that decrypt with valid padding.
        for (const std::string wrong : {"", "wrong", "Right phrase", "right phrase "}) {
            auto pair = x509KeyPair(pki(c.cert), key, wrong);
            ASSERT_FALSE(pair.has_value()) << "opened with \"" << wrong << "\"";
            EXPECT_EQ(pair.error().text, kPasswordText) << "with \"" << wrong << "\"";
        }
    }
}

TEST(KeyPairTest, Pkcs8ContentThatIsNoKeyInfoMeansAWrongPassPhrase) {
    // Our own encryption of the plain PKCS #8 key opens: the scheme's parameters are read as
    // written, and the decrypted bytes are the key.
    const std::string plainInfo = firstBlockBytes(pki("rsa.key"));
    ASSERT_FALSE(plainInfo.empty());
    expectOpensWith(x509KeyPair(pki("rsa.crt"), encryptPkcs8(plainInfo, "p"), "p"), pki("rsa.crt"));

    // Bytes with valid padding that are no PrivateKeyInfo are what a wrong pass phrase gives once
    // in a few hundred tries; they must still lead to the prompt, never to a parse error.
    for (const std::string& content : {std::string("certainly not a key"), plainInfo + "x",
                                      plainInfo.substr(0, plainInfo.size() - 1)}) {
        auto pair = x509KeyPair(pki("rsa.crt"), encryptPkcs8(content, "p"), "p");
        ASSERT_FALSE(pair.has_value());
        EXPECT_EQ(pair.error().text, kPasswordText);
    }
}

TEST(KeyPairTest, Pkcs8StructureProblemsGiveTheirOwnErrors) {
    const std::string valid = firstBlockBytes(pki("rsa-p8-aes256.key"));
    struct Case {
        const char* what;
        std::string key;
        const char* errorPart;
    };
    const Case cases[] = {
        {"not DER", pemText("ENCRYPTED PRIVATE KEY", "", "not DER at all"),
         "not a PKCS #8 EncryptedPrivateKeyInfo"},
        {"trailing bytes", pemText("ENCRYPTED PRIVATE KEY", "", valid + "x"),
         "not a PKCS #8 EncryptedPrivateKeyInfo"},
        {"plain key labelled encrypted", relabel(pki("rsa.key"), "PRIVATE KEY", "ENCRYPTED PRIVATE KEY"),
         "not a PKCS #8 EncryptedPrivateKeyInfo"},
        {"a digest as the scheme", encryptPkcs8(firstBlockBytes(pki("rsa.key")), "p", "SHA256"),
         "cannot use the key's encryption (sha256)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto pair = x509KeyPair(pki("rsa.crt"), c.key, "p");
        ASSERT_FALSE(pair.has_value());
        EXPECT_NE(pair.error().text, kPasswordText);
        EXPECT_NE(pair.error().text.find(c.errorPart), std::string::npos) << pair.error().text;
        EXPECT_EQ(ERR_peek_error(), 0u) << "error queue left behind";
    }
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
        {"encrypted PKCS #8 labelled as a plain key", relabel(pki("rsa-pkcs8enc.key"),
                                                              "ENCRYPTED PRIVATE KEY", "PRIVATE KEY"),
         "rsa.crt", "does not parse"},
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

    auto pkcs8 = x509KeyPair("", pki("ec-p8-scrypt.key"), "wrong");
    ASSERT_FALSE(pkcs8.has_value());
    EXPECT_EQ(pkcs8.error().text, kPasswordText);
}

}  // namespace
}  // namespace fg
