// Which CA texts count: headerless "CERTIFICATE" blocks that parse, every other block skipped.
#include "config/cert_pool.h"

#include <gtest/gtest.h>

#include "common/openssl.h"
#include "test_pki.h"

namespace fg {
namespace {

// Text of a named file from the shared TestPki set.
std::string pki(const std::string& name) { return test::TestPki::get().text(name); }

TEST(CertPoolTest, CountsOnlyHeaderlessParsableCertificates) {
    const std::string ca = pki("ca.crt");
    std::string withHeader = ca;
    // Puts a header line and a blank line straight after the BEGIN line, which makes the block one
    // with headers.
    withHeader.insert(withHeader.find('\n') + 1, "Comment: hello\n\n");
    const std::string badDer =
        "-----BEGIN CERTIFICATE-----\nAAECAwQFBgcICQ==\n-----END CERTIFICATE-----\n";
    struct Case {
        const char* what;
        std::string text;
        size_t counted;
    };
    // The last case mixes a bad certificate, a block with headers and a key before a good
    // certificate. Each bad block is skipped without ending the scan, so the good one is still
    // counted.
    const Case cases[] = {
        {"one certificate", ca, 1},
        {"chain", pki("leaf.crt") + ca + pki("rsa.crt"), 3},
        {"empty", "", 0},
        {"only a private key", pki("ca.key"), 0},
        {"certificate with a header", withHeader, 0},
        {"content that is not a certificate", badDer, 0},
        {"bad blocks before a good one", badDer + withHeader + pki("leaf.key") + ca, 1},
        {"binary", std::string("\x30\x82\x01\x00\xff", 5), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh store for each case, so counts from earlier cases cannot add up.
        X509StorePtr pool(X509_STORE_new());
        EXPECT_EQ(appendCertsFromPem(pool.get(), c.text), c.counted);
        // The store must hold exactly as many objects as appendCertsFromPem reports adding.
        EXPECT_EQ(static_cast<size_t>(sk_X509_OBJECT_num(X509_STORE_get0_objects(pool.get()))),
                  c.counted);
    }
}

}  // namespace
}  // namespace fg
