// loadFiles on tunnel sets that load: what ends up in the records. (Failures end the process;
// the process-level tests in tests/system/test_loading.py cover them.)
#include "config/loader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "config/model.h"
#include "config/reader.h"
#include "test_pki.h"

namespace fg {
namespace {

using test::kRightPhrase;
using test::TestPki;

std::string pki(const std::string& name) { return TestPki::get().text(name); }

// Installs a configuration read from DIR/conf/cfg.json for one test and puts the old one back.
class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedConfig_ = theConfig;
        savedPath_ = configPath;
        theConfig = Config{};
        configPath = TestPki::get().dir() + "/conf/../cfg.json";
    }
    void TearDown() override {
        theConfig = savedConfig_;
        configPath = savedPath_;
    }
    static std::string path(const std::string& name) { return TestPki::get().dir() + "/" + name; }

private:
    Config savedConfig_;
    std::string savedPath_;
};

TEST_F(LoaderTest, StoresResolvedNamesTextsAndRebuiltCALists) {
    Tunnel t;
    t.Listen.Certs.push_back({" rsa.crt ", path("rsa1.key") + "  ", "old", "old", "any"});
    t.Listen.ClientAuth = "Required";
    t.Listen.CACerts.push_back("ca.crt");
    t.Listen.CACerts.push_back(path("leaf.crt"));
    t.Listen.CADatas.push_back({"stale", "stale"});
    t.Connect.Certs.push_back({"rsa.crt", "rsa.key", "", "", ""});
    t.Connect.CACerts.push_back("missing.pem");
    theConfig.Tunnels.push_back(t);
    theConfig.Tunnels.push_back(Tunnel{});  // nothing to load; its CA list still becomes set

    loadFiles();

    const TCPListen& l = theConfig.Tunnels[0].Listen;
    EXPECT_EQ(l.Certs[0].CertFile, path("rsa.crt"));
    EXPECT_EQ(l.Certs[0].KeyFile, path("rsa1.key"));
    EXPECT_EQ(l.Certs[0].CertPem, pki("rsa.crt"));
    EXPECT_EQ(l.Certs[0].KeyPem, pki("rsa1.key"));
    EXPECT_EQ(l.Certs[0].Passphrase, "any") << "no prompt, pass phrase unchanged";
    EXPECT_EQ(l.ClientAuth, "Required") << "words are not rewritten";
    ASSERT_EQ(l.CACerts.size(), 2u);
    EXPECT_EQ(l.CACerts[0], path("ca.crt"));
    EXPECT_EQ(l.CACerts[1], path("leaf.crt"));
    ASSERT_EQ(l.CADatas.size(), 2u);
    EXPECT_EQ(l.CADatas[0].CertFile, path("ca.crt"));
    EXPECT_EQ(l.CADatas[0].CertPem, pki("ca.crt"));
    EXPECT_EQ(l.CADatas[1].CertPem, pki("leaf.crt"));

    const TCPConnect& c = theConfig.Tunnels[0].Connect;
    EXPECT_EQ(c.Certs[0].CertFile, "rsa.crt") << "connecting side without tls is not touched";
    EXPECT_EQ(c.CACerts[0], "missing.pem");
    EXPECT_FALSE(c.CADatas.set);

    EXPECT_TRUE(theConfig.Tunnels[1].Listen.CADatas.set);
    EXPECT_TRUE(theConfig.Tunnels[1].Listen.CADatas.empty());
    EXPECT_FALSE(theConfig.Tunnels[1].Connect.CADatas.set);
}

TEST_F(LoaderTest, ConnectingSideWithTlsIsLoaded) {
    Tunnel t;
    t.Connect.ConnectTLS = true;
    t.Connect.Certs.push_back({"leaf.crt", "leaf.key", "", "", ""});
    t.Connect.CACerts.push_back("ca.crt");
    theConfig.Tunnels.push_back(t);

    loadFiles();

    const TCPConnect& c = theConfig.Tunnels[0].Connect;
    EXPECT_EQ(c.Certs[0].CertPem, pki("leaf.crt"));
    EXPECT_EQ(c.Certs[0].KeyPem, pki("leaf.key"));
    ASSERT_EQ(c.CADatas.size(), 1u);
    EXPECT_EQ(c.CADatas[0].CertFile, path("ca.crt"));
}

TEST_F(LoaderTest, TypedPassPhraseIsKeptInTheRecord) {
    Tunnel t;
    t.Listen.Certs.push_back({"rsa.crt", "rsa-aes256.key", "", "", ""});
    theConfig.Tunnels.push_back(t);

    // Standard input holds the typed line; the prompt goes to standard error.
    FILE* in = std::tmpfile();
    FILE* err = std::tmpfile();
    std::fputs("  right phrase  \n", in);
    std::fflush(in);
    std::rewind(in);
    int savedIn = ::dup(STDIN_FILENO);
    int savedErr = ::dup(STDERR_FILENO);
    ::dup2(::fileno(in), STDIN_FILENO);
    ::dup2(::fileno(err), STDERR_FILENO);
    loadFiles();
    ::dup2(savedIn, STDIN_FILENO);
    ::dup2(savedErr, STDERR_FILENO);
    ::close(savedIn);
    ::close(savedErr);
    std::string shown(256, '\0');
    ssize_t n = ::pread(::fileno(err), shown.data(), shown.size(), 0);
    shown.resize(n > 0 ? static_cast<size_t>(n) : 0);
    std::fclose(in);
    std::fclose(err);

    EXPECT_EQ(shown, "Enter rsa-aes256.key pass phrase: \n");
    EXPECT_EQ(theConfig.Tunnels[0].Listen.Certs[0].Passphrase, kRightPhrase);
    EXPECT_EQ(theConfig.Tunnels[0].Listen.Certs[0].KeyPem, pki("rsa-aes256.key"))
        << "the key text is kept as read, still encrypted";
}

}  // namespace
}  // namespace fg
