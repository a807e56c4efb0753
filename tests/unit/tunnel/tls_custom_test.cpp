#include "tunnel/tls_custom.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <cctype>

#include "common/openssl.h"

namespace fg {
namespace {

struct CustomCase {
    const char* text;
    const char* error;  // null: no error
    TLSSettings want;
};

TLSSettings versions(bool minSet, uint16_t min, bool maxSet, uint16_t max) {
    TLSSettings s;
    s.minVersionSet = minSet;
    s.minVersion = min;
    s.maxVersionSet = maxSet;
    s.maxVersion = max;
    return s;
}

TLSSettings protos(std::vector<std::string> names) {
    TLSSettings s;
    s.nextProtos = std::move(names);
    return s;
}

TLSSettings suites(std::vector<uint16_t> ids) {
    TLSSettings s;
    s.cipherSuites = std::move(ids);
    return s;
}

TLSSettings curves(std::vector<uint16_t> ids) {
    TLSSettings s;
    s.curves = std::move(ids);
    return s;
}

TLSSettings flags(bool ticketsOff, bool sizingOff) {
    TLSSettings s;
    s.sessionTicketsDisabled = ticketsOff;
    s.dynamicRecordSizingDisabled = sizingOff;
    return s;
}

void expectSame(const TLSSettings& got, const TLSSettings& want, const char* text) {
    SCOPED_TRACE(text);
    EXPECT_EQ(got.minVersionSet, want.minVersionSet);
    EXPECT_EQ(got.minVersion, want.minVersion);
    EXPECT_EQ(got.maxVersionSet, want.maxVersionSet);
    EXPECT_EQ(got.maxVersion, want.maxVersion);
    EXPECT_EQ(got.nextProtos, want.nextProtos);
    EXPECT_EQ(got.cipherSuites, want.cipherSuites);
    EXPECT_EQ(got.curves, want.curves);
    EXPECT_EQ(got.sessionTicketsDisabled, want.sessionTicketsDisabled);
    EXPECT_EQ(got.dynamicRecordSizingDisabled, want.dynamicRecordSizingDisabled);
}

TEST(ApplyCustom, ParsesEveryKeyAndReportsTheFirstBadItem) {
    const std::vector<CustomCase> cases = {
        // Nothing to apply.
        {"", nullptr, {}},
        {" ", nullptr, {}},
        {";;", nullptr, {}},
        {"justaword", nullptr, {}},
        {"justaword;;minversion: tls1.3;", nullptr, versions(true, 0x0304, false, 0)},
        // Versions: keys trimmed and case-free, values case-free, last item wins.
        {"MinVersion : TLS1.2 ; maxversion: tls1.3", nullptr, versions(true, 0x0303, true, 0x0304)},
        {"minversion: tls1.2; minversion: tls1.0", nullptr, versions(true, 0x0301, false, 0)},
        {"minversion: SSL3.0; maxversion: tls1.1", nullptr, versions(true, 0x0300, true, 0x0302)},
        {"maxversion: TLS1.4", "Invalid custom setting: \"maxVersion: TLS1.4\"", {}},
        {"minversion:", "Invalid custom setting: \"minVersion: \"", {}},
        {"minversion: tls 1.2", "Invalid custom setting: \"minVersion: tls 1.2\"", {}},
        // Protocol names keep case, order, empty names and extra colons.
        {"nextprotos: h2, imap", nullptr, protos({"h2", "imap"})},
        {"nextprotos:", nullptr, protos({""})},
        {"nextprotos: H2,,x ", nullptr, protos({"H2", "", "x"})},
        {"nextprotos: a:b", nullptr, protos({"a:b"})},
        {"nextprotos: a; nextprotos: b", nullptr, protos({"b"})},
        // Cipher suites: looked up lower-cased, duplicates kept.
        {"ciphersuites: ECDHE_RSA-AES_128_GCM_SHA256 , rsa-aes_128_gcm_sha256", nullptr,
         suites({0xC02F, 0x009C})},
        {"ciphersuites: rsa-rc4_128_sha,rsa-rc4_128_sha,ecdhe_ecdsa-chacha20_poly1305_sha256",
         nullptr, suites({0x0005, 0x0005, 0xCCA9})},
        {"ciphersuites: rsa-aes_128_gcm_sha256,", "Invalid custom setting: \"cipherSuites: \"", {}},
        {"ciphersuites:", "Invalid custom setting: \"cipherSuites: \"", {}},
        {"ciphersuites: rsa-aes_128_gcm_sha256, Bogus_Suite ,x",
         "Invalid custom setting: \"cipherSuites: bogus_suite\"",
         {}},
        // Curves: the error keeps the element as written.
        {"curvepreferences: X25519, P256", nullptr, curves({29, 23})},
        {"curvepreferences: p521,p384,p521", nullptr, curves({25, 24, 25})},
        {"curvepreferences: P224", "Invalid custom setting: \"CurvePreferences: P224\"", {}},
        {"curvepreferences: p256, ", "Invalid custom setting: \"CurvePreferences: \"", {}},
        // Flags: exact lower-case words only.
        {"sessionticketsdisabled: true", nullptr, flags(true, false)},
        {"sessionticketsdisabled: true; sessionticketsdisabled: false", nullptr,
         flags(false, false)},
        {"sessionticketsdisabled: True",
         "Invalid custom setting: \"SessionTicketsDisabled: True\"",
         {}},
        {"DynamicRecordSizingDisabled:  true ", nullptr, flags(false, true)},
        {"dynamicrecordsizingdisabled: yes",
         "Invalid custom setting: \"DynamicRecordSizingDisabled: yes\"",
         {}},
        // Unknown keys, named trimmed and lower-cased.
        {"bogus: 1", "Unknown custom setting: \"bogus\"", {}},
        {": 1", "Unknown custom setting: \"\"", {}},
        {" Min Version : tls1.2", "Unknown custom setting: \"min version\"", {}},
        // Stops at the first failure, keeping what came before.
        {"minversion: tls1.2; bogus: 1; maxversion: tls1.3", "Unknown custom setting: \"bogus\"",
         versions(true, 0x0303, false, 0)},
    };
    for (const CustomCase& c : cases) {
        TLSSettings got;
        Status err = applyCustom(c.text, got);
        if (c.error) {
            ASSERT_TRUE(err.has_value()) << c.text;
            EXPECT_EQ(err->text, c.error) << c.text;
        } else {
            EXPECT_FALSE(err.has_value()) << c.text << ": " << (err ? err->text : "");
        }
        expectSame(got, c.want, c.text);
    }
}

TEST(ApplyCustom, ListItemsReplaceWhatTheCallerSet) {
    TLSSettings s;
    s.nextProtos = {"old1", "old2"};
    s.cipherSuites = {0x0005};
    s.minVersionSet = true;
    s.minVersion = 0x0304;
    ASSERT_FALSE(applyCustom("nextprotos: new; ciphersuites: rsa-aes_256_cbc_sha", s));
    EXPECT_EQ(s.nextProtos, std::vector<std::string>{"new"});
    EXPECT_EQ(s.cipherSuites, std::vector<uint16_t>{0x0035});
    EXPECT_EQ(s.minVersion, 0x0304);  // not named by the text: kept

    // A failing list item leaves the earlier list alone.
    ASSERT_TRUE(applyCustom("ciphersuites: rsa-aes_128_gcm_sha256, nope", s));
    EXPECT_EQ(s.cipherSuites, std::vector<uint16_t>{0x0035});
}

// The items applyCustom skips, as the start-up warnings name them; blank items are no mistake.
TEST(ApplyCustom, ItemsWithoutAColonAreListedTrimmed) {
    using Items = std::vector<std::string>;
    const std::vector<std::pair<std::string, Items>> cases = {
        {"", {}},
        {" ; ;;\t", {}},
        {"minversion: tls1.2; maxversion: tls1.3;", {}},
        {"nextprotos: a:b", {}},
        {"justaword", {"justaword"}},
        {" minversion tls1.2 ;maxversion: tls1.3; sessionticketsdisabled=true",
         {"minversion tls1.2", "sessionticketsdisabled=true"}},
        {"nextprotos: h2, http/1.1; h2", {"h2"}},
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(itemsWithoutColon(text), want) << text;
        TLSSettings s;
        EXPECT_FALSE(applyCustom(text, s)) << text << ": the listed items are skipped";
    }
}

// Each name spells its registry suite: "ecdhe_rsa-aes_128_gcm_sha256" is
// TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256, which the library knows by its identifier.
TEST(CipherSuiteMap, IdentifiersMatchTheRegistryNames) {
    const auto& table = cipherSuiteMap();
    EXPECT_EQ(table.size(), 22u);
    SslCtxPtr ctx(SSL_CTX_new(TLS_method()));
    SslPtr ssl(SSL_new(ctx.get()));
    int known = 0;
    for (const auto& [name, id] : table) {
        std::string standard = "TLS_";
        for (char c : name) {
            if (c == '-') {
                standard += "_WITH_";
            } else {
                standard += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
        }
        const unsigned char bytes[2] = {static_cast<unsigned char>(id >> 8),
                                        static_cast<unsigned char>(id & 0xff)};
        const SSL_CIPHER* cipher = SSL_CIPHER_find(ssl.get(), bytes);
        if (!cipher) {  // builds may leave out the weak ones
            bool weak =
                name.find("rc4") != std::string::npos || name.find("3des") != std::string::npos;
            EXPECT_TRUE(weak) << name << " unknown to the library";
            continue;
        }
        ++known;
        EXPECT_EQ(SSL_CIPHER_standard_name(cipher), standard) << name;
    }
    EXPECT_GE(known, 17);
}

}  // namespace
}  // namespace fg
