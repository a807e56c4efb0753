/*
 * Checks the functions that turn a tunnel's policy words into ClientAuth, ClientVerify and
 * ServerVerify values. The parse functions give any unknown word the default meaning (No, None or
 * Chain). The recognised functions return an empty optional for words the rules don't name, so
 * start-up warnings can list them. loadingClientAuth trims white space, including the non-ASCII
 * kind, before parsing. tunnelPolicy gathers the three words from a tunnel's Listen and Connect
 * sides.
 */
#include "config/policy_words.h"

#include <gtest/gtest.h>

#include "config/model.h"

namespace fg {
namespace {

// parseClientAuth folds ASCII case but keeps surrounding spaces, so " required" and "required "
// fall to the default No, as do the empty word and unknown words.
TEST(PolicyWords, ClientAuthIsCaseFoldedNotTrimmed) {
    const std::vector<std::pair<std::string, ClientAuth>> cases = {
        {"no", ClientAuth::No},
        {"REQUEST", ClientAuth::Request},
        {"Any", ClientAuth::Any},
        {"optional", ClientAuth::Optional},
        {"Required", ClientAuth::Required},
        {" required", ClientAuth::No},
        {"required ", ClientAuth::No},
        {"", ClientAuth::No},
        {"verify", ClientAuth::No},
        {"requ\xC4\xB0red", ClientAuth::No},  // only ASCII letters fold
    };
    for (const auto& [word, want] : cases) EXPECT_EQ(parseClientAuth(word), want) << word;
}

// Trimming removes the tab, the newline and the trailing multibyte space here, but not inner
// spaces, so "re quest" still gives No. Of the four values checked, verifiesChain is true only for
// Optional and Required.
TEST(PolicyWords, TheLoadingCheckTrimsWhiteSpaceFirst) {
    EXPECT_EQ(loadingClientAuth(" \tRequired\xC2\xA0"), ClientAuth::Required);
    EXPECT_EQ(loadingClientAuth("\nany "), ClientAuth::Any);
    EXPECT_EQ(loadingClientAuth("re quest"), ClientAuth::No);
    EXPECT_TRUE(verifiesChain(ClientAuth::Optional));
    EXPECT_TRUE(verifiesChain(ClientAuth::Required));
    EXPECT_FALSE(verifiesChain(ClientAuth::Any));
    EXPECT_FALSE(verifiesChain(ClientAuth::Request));
}

// Verify words match exactly, case and spaces included. Anything but "cert" is ClientVerify::None.
// Anything but "skip" or "cert" is ServerVerify::Chain.
TEST(PolicyWords, VerifyWordsAreExact) {
    EXPECT_EQ(parseClientVerify("cert"), ClientVerify::Cert);
    for (const char* other : {"Cert", " cert", "cert ", "", "skip"}) {
        EXPECT_EQ(parseClientVerify(other), ClientVerify::None) << other;
    }
    EXPECT_EQ(parseServerVerify("skip"), ServerVerify::Skip);
    EXPECT_EQ(parseServerVerify("cert"), ServerVerify::Cert);
    for (const char* other : {"SKIP", "skip ", "Cert", "", "chain"}) {
        EXPECT_EQ(parseServerVerify(other), ServerVerify::Chain) << other;
    }
}

// Recognised words are those the rules name, the empty word included; the start-up warnings name
// every other word, and parsing gives it the default meaning.
TEST(PolicyWords, RecognisedWordsAreThoseTheRulesName) {
    struct Case {
        const char* word;
        bool clientAuth, clientVerify, serverVerify;
    };
    const std::vector<Case> cases = {
        {"", true, true, true},
        {"no", true, false, false},
        {"NO", true, false, false},
        {"Request", true, false, false},
        {"any", true, false, false},
        {"OPTIONAL", true, false, false},
        {"required", true, false, false},
        {"requierd", false, false, false},
        {" required", false, false, false},
        {"required ", false, false, false},
        {"none", false, false, false},
        {"cert", false, true, true},
        {"Cert", false, false, false},
        {"cert ", false, false, false},
        {"skip", false, false, true},
        {"Skip", false, false, false},
        {"verify", false, false, false},
        {" ", false, false, false},
    };
    // Each word is tried against all three recognisers. "cert" is known to both verify rules but
    // not to client auth, and "skip" is known only to server verify.
    for (const Case& c : cases) {
        EXPECT_EQ(recognisedClientAuth(c.word).has_value(), c.clientAuth) << '"' << c.word << '"';
        EXPECT_EQ(recognisedClientVerify(c.word).has_value(), c.clientVerify)
            << '"' << c.word << '"';
        EXPECT_EQ(recognisedServerVerify(c.word).has_value(), c.serverVerify)
            << '"' << c.word << '"';
    }
    EXPECT_EQ(recognisedClientAuth("Any"), ClientAuth::Any);
    // The empty word is recognised by every rule and maps to that rule's default.
    EXPECT_EQ(recognisedClientAuth(""), ClientAuth::No);
    EXPECT_EQ(recognisedClientVerify(""), ClientVerify::None);
    EXPECT_EQ(recognisedServerVerify(""), ServerVerify::Chain);
    EXPECT_EQ(recognisedServerVerify("cert"), ServerVerify::Cert);
}

// Client auth and client verify come from Listen, and server verify comes from Connect. "ANY"
// shows that case folding also applies on this path.
TEST(PolicyWords, ATunnelsWordsComeFromTheirSides) {
    Tunnel t;
    t.Listen.ClientAuth = "ANY";
    t.Listen.ClientVerify = "cert";
    t.Connect.ServerVerify = "skip";
    TunnelPolicy p = tunnelPolicy(t);
    EXPECT_EQ(p.clientAuth, ClientAuth::Any);
    EXPECT_EQ(p.clientVerify, ClientVerify::Cert);
    EXPECT_EQ(p.serverVerify, ServerVerify::Skip);
}

}  // namespace
}  // namespace fg
