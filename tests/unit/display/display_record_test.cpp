/*
 * Exercises the helpers that prepare a configuration for display. showEmptyLists marks each
 * certificate and CA list as set on both sides of each tunnel, and passphraseSet decides whether a
 * phrase has content once white space is trimmed. maskPassphrases replaces each such phrase with
 * one star per byte, and anyPassphraseSet searches both sides of every tunnel.
 */
#include "display/display_record.h"

#include <gtest/gtest.h>

namespace fg {
namespace {

// Fills only the cert file, key file and passphrase; the two middle fields stay empty.
CertKeyPair pair(const std::string& passphrase) { return {"c.pem", "k.pem", "", "", passphrase}; }

// Two tunnels: the first with lists only on its listening side, the second with none at all.
Config twoTunnels() {
    Config cfg;
    Tunnel first;
    first.Listen.Certs.push_back(pair(" ab "));
    first.Listen.CACerts.push_back("ca.pem");
    cfg.Tunnels.push_back(first);
    cfg.Tunnels.push_back(Tunnel{});
    return cfg;
}

TEST(DisplayRecord, EveryCertAndCaListIsSetButTheTunnelListIsNot) {
    Config cfg = twoTunnels();
    showEmptyLists(cfg);
    for (const Tunnel& t : cfg.Tunnels) {
        EXPECT_TRUE(t.Listen.Certs.set);
        EXPECT_TRUE(t.Listen.CACerts.set);
        EXPECT_TRUE(t.Connect.Certs.set);
        EXPECT_TRUE(t.Connect.CACerts.set);
    }
    // Marking a list set keeps its items, and an empty list stays empty.
    EXPECT_EQ(cfg.Tunnels[0].Listen.CACerts.items, std::vector<std::string>{"ca.pem"});
    EXPECT_TRUE(cfg.Tunnels[1].Connect.Certs.empty());

    Config none;
    showEmptyLists(none);
    // An empty configuration's tunnel list is not marked set.
    EXPECT_FALSE(none.Tunnels.set);
}

TEST(DisplayRecord, PassphraseIsSetWhenSomethingSurvivesTrimming) {
    struct Case {
        std::string text;
        bool set;
    };
    // ASCII white space and multi-byte UTF-8 spaces count as blank, while a truncated UTF-8
    // sequence or any other character counts as content.
    const std::vector<Case> cases = {
        {"", false},         {"   ", false},           {"\t \t", false},   {" \r\n\v\f", false},
        {"\xc2\xa0", false}, {"\xe3\x80\x80 ", false}, {"x", true},        {" a b ", true},
        {"\xc2", true},      {"\xe2\x80", true},       {"\xc3\xa9", true},
    };
    for (const Case& c : cases) EXPECT_EQ(passphraseSet(c.text), c.set) << c.text;
}

TEST(DisplayRecord, MaskingCountsBytesAndLeavesBlankPhrasesAlone) {
    Config cfg = twoTunnels();
    cfg.Tunnels[0].Listen.Certs.push_back(pair("\t "));
    // Five bytes, so five stars, though the phrase holds fewer characters.
    cfg.Tunnels[1].Connect.Certs.push_back(pair("\xc3\xa9t\xc3\xa9"));
    cfg.Tunnels[1].Connect.Certs.push_back(pair(""));
    maskPassphrases(cfg);
    EXPECT_EQ(cfg.Tunnels[0].Listen.Certs[0].Passphrase, "****");
    EXPECT_EQ(cfg.Tunnels[0].Listen.Certs[1].Passphrase, "\t ");
    EXPECT_EQ(cfg.Tunnels[1].Connect.Certs[0].Passphrase, "*****");
    EXPECT_EQ(cfg.Tunnels[1].Connect.Certs[1].Passphrase, "");
    EXPECT_EQ(cfg.Tunnels[1].Connect.Certs[0].CertFile, "c.pem");
}

TEST(DisplayRecord, AnyPassphraseSetLooksAtBothSidesOfEveryTunnel) {
    Config cfg;
    EXPECT_FALSE(anyPassphraseSet(cfg));
    cfg.Tunnels.push_back(Tunnel{});
    cfg.Tunnels.push_back(Tunnel{});
    cfg.Tunnels[0].Listen.Certs.push_back(pair("  "));
    cfg.Tunnels[1].Listen.Certs.push_back(pair(""));
    EXPECT_FALSE(anyPassphraseSet(cfg));
    cfg.Tunnels[1].Connect.Certs.push_back(pair("s"));
    EXPECT_TRUE(anyPassphraseSet(cfg));
}

}  // namespace
}  // namespace fg
