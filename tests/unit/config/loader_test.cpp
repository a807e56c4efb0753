// loadFiles: what ends up in the records of tunnel sets that load, and the fatal outcome of one
// that does not. (The process-level tests in tests/system/test_loading.py cover every message.)
#include "config/loader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "config/model.h"
#include "common/paths.h"
#include "test_pki.h"

namespace fg {
namespace {

using test::kRightPhrase;
using test::TestPki;

std::string pki(const std::string& name) { return TestPki::get().text(name); }

// A configuration as if read from DIR/conf/../cfg.json, loaded against that file's directory.
class LoaderTest : public ::testing::Test {
protected:
    Config cfg;

    FatalStatus loadFiles() {
        return fg::loadFiles(cfg, dirName(TestPki::get().dir() + "/conf/../cfg.json"),
                             Reporter(true));
    }
    void expectLoaded() {
        FatalStatus fatal = loadFiles();
        EXPECT_FALSE(fatal) << fatalText(*fatal, true);
    }
    static std::string path(const std::string& name) { return TestPki::get().dir() + "/" + name; }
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
    cfg.Tunnels.push_back(t);
    cfg.Tunnels.push_back(Tunnel{});  // nothing to load; its CA list still becomes set

    expectLoaded();

    const TCPListen& l = cfg.Tunnels[0].Listen;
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

    const TCPConnect& c = cfg.Tunnels[0].Connect;
    EXPECT_EQ(c.Certs[0].CertFile, "rsa.crt") << "connecting side without tls is not touched";
    EXPECT_EQ(c.CACerts[0], "missing.pem");
    EXPECT_FALSE(c.CADatas.set);

    EXPECT_TRUE(cfg.Tunnels[1].Listen.CADatas.set);
    EXPECT_TRUE(cfg.Tunnels[1].Listen.CADatas.empty());
    EXPECT_FALSE(cfg.Tunnels[1].Connect.CADatas.set);
}

TEST_F(LoaderTest, ConnectingSideWithTlsIsLoaded) {
    Tunnel t;
    t.Connect.ConnectTLS = true;
    t.Connect.Certs.push_back({"leaf.crt", "leaf.key", "", "", ""});
    t.Connect.CACerts.push_back("ca.crt");
    cfg.Tunnels.push_back(t);

    expectLoaded();

    const TCPConnect& c = cfg.Tunnels[0].Connect;
    EXPECT_EQ(c.Certs[0].CertPem, pki("leaf.crt"));
    EXPECT_EQ(c.Certs[0].KeyPem, pki("leaf.key"));
    ASSERT_EQ(c.CADatas.size(), 1u);
    EXPECT_EQ(c.CADatas[0].CertFile, path("ca.crt"));
}

TEST_F(LoaderTest, TypedPassPhraseIsKeptInTheRecord) {
    Tunnel t;
    t.Listen.Certs.push_back({"rsa.crt", "rsa-aes256.key", "", "", ""});
    cfg.Tunnels.push_back(t);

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
    FatalStatus fatal = loadFiles();
    ::dup2(savedIn, STDIN_FILENO);
    ::dup2(savedErr, STDERR_FILENO);
    ::close(savedIn);
    ::close(savedErr);
    std::string shown(256, '\0');
    ssize_t n = ::pread(::fileno(err), shown.data(), shown.size(), 0);
    shown.resize(n > 0 ? static_cast<size_t>(n) : 0);
    std::fclose(in);
    std::fclose(err);

    EXPECT_FALSE(fatal);
    EXPECT_EQ(shown, "Enter rsa-aes256.key pass phrase: \n");
    EXPECT_EQ(cfg.Tunnels[0].Listen.Certs[0].Passphrase, kRightPhrase);
    EXPECT_EQ(cfg.Tunnels[0].Listen.Certs[0].KeyPem, pki("rsa-aes256.key"))
        << "the key text is kept as read, still encrypted";
}

TEST_F(LoaderTest, ATunnelWithAProblemIsFatalAndLaterTunnelsAreNotLoaded) {
    Tunnel broken;
    broken.Listen.Certs.push_back({"missing.crt", "rsa.key", "", "", ""});
    Tunnel later;
    later.Listen.Certs.push_back({"rsa.crt", "rsa.key", "", "", ""});
    cfg.Tunnels.push_back(broken);
    cfg.Tunnels.push_back(later);

    ::testing::internal::CaptureStderr();
    FatalStatus fatal = loadFiles();
    std::string warnings = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(fatal);
    EXPECT_EQ(fatal->exitCode, 2);
    EXPECT_EQ(fatalText(*fatal, true),
              "ABORTED: Failed read certiticate or private key files.\n");
    EXPECT_TRUE(warnings.starts_with("WARNING: Failed to read server certificate file: " +
                                     path("missing.crt") + ".\n"))
        << warnings;
    EXPECT_TRUE(cfg.Tunnels[1].Listen.Certs[0].CertPem.empty()) << "the second tunnel was loaded";
}

}  // namespace
}  // namespace fg
