/*
 * Table test of verifyPinnedCert: a peer passes when any certificate it presents equals a PEM
 * block found in any configured text, and otherwise fails with exactly the configured failure
 * text. Cases cover issuer-only pins, junk between blocks, several items, relabelled blocks, a
 * truncated certificate and empty inputs.
 */
#include "tunnel/pinning.h"

#include <gtest/gtest.h>

#include "tls_test_support.h"

namespace fg {
namespace {

using testing_tls::pki;

TEST(VerifyPinnedCert, AnyPresentedCertificateEqualToAnyBlockPasses) {
    const auto& p = pki();
    // Any text serves; the cases check that it comes back unchanged as the error.
    const std::string text = "Failed to verify client certificate";
    struct Case {
        const char* name;
        std::vector<std::string> presented;
        std::vector<CertItem> items;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"exactly the peer's certificate", {p.client.der}, {{"c.pem", p.client.certPem}}, true},
        {"only the issuer, peer sends only its own",
         {p.client.der},
         {{"ca.pem", p.ca.certPem}},
         false},
        {"only the issuer, peer sends it along",
         {p.client.der, p.ca.der},
         {{"ca.pem", p.ca.certPem}},
         true},
        {"second block of a text, text between blocks",
         {p.client.der},
         {{"two.pem", "junk\n" + p.ca.certPem + "more junk\n" + p.client.certPem}},
         true},
        {"second item",
         {p.client.der},
         {{"a.pem", p.ca.certPem}, {"b.pem", p.client.certPem}},
         true},
        {"type label not looked at",
         {p.client.der},
         {{"x.pem",
           [&] {
               // The label appears in both the BEGIN and END lines, and 11 is its length, so these
               // two replacements rename both lines; a pass shows the label is not checked.
               std::string s = p.client.certPem;
               s.replace(s.find("CERTIFICATE"), 11, "WHATEVER");
               s.replace(s.find("CERTIFICATE"), 11, "WHATEVER");
               return s;
           }()}},
         true},
        {"no CA texts", {p.client.der}, {}, false},
        {"nothing presented", {}, {{"c.pem", p.client.certPem}}, false},
        {"a prefix of a block is not equal",
         {p.client.der.substr(0, p.client.der.size() - 1)},
         {{"c.pem", p.client.certPem}},
         false},
        {"text without PEM blocks", {p.client.der}, {{"k.pem", "not pem at all"}}, false},
    };
    for (const Case& c : cases) {
        // PinnedCerts pairs the configured items with the text a failure reports.
        Status err = verifyPinnedCert(c.presented, PinnedCerts{c.items, text});
        // An empty status means the peer passed.
        EXPECT_EQ(!err.has_value(), c.ok) << c.name;
        if (err) {
            EXPECT_EQ(err->text, text) << c.name;
        }
    }
}

}  // namespace
}  // namespace fg
