#include "config/policy_words.h"

#include <gtest/gtest.h>

#include "config/model.h"

namespace fg {
namespace {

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

TEST(PolicyWords, TheLoadingCheckTrimsWhiteSpaceFirst) {
    EXPECT_EQ(loadingClientAuth(" \tRequired\xC2\xA0"), ClientAuth::Required);
    EXPECT_EQ(loadingClientAuth("\nany "), ClientAuth::Any);
    EXPECT_EQ(loadingClientAuth("re quest"), ClientAuth::No);
    EXPECT_TRUE(verifiesChain(ClientAuth::Optional));
    EXPECT_TRUE(verifiesChain(ClientAuth::Required));
    EXPECT_FALSE(verifiesChain(ClientAuth::Any));
    EXPECT_FALSE(verifiesChain(ClientAuth::Request));
}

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
