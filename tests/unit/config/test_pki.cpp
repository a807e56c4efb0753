#include "test_pki.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "config/keypair.h"
#include "config/key_cipher.h"

namespace fg::test {

namespace {

void run(const std::string& dir, const std::string& command) {
    const std::string line = "cd '" + dir + "' && (" + command + ") >/dev/null 2>&1";
    if (std::system(line.c_str()) != 0) throw std::runtime_error("fixture command failed: " + command);
}

}  // namespace

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

const TestPki& TestPki::get() {
    static TestPki pki;
    return pki;
}

TestPki::TestPki() {
    char pattern[] = "/tmp/fg-pki-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    make();
}

TestPki::~TestPki() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string TestPki::text(const std::string& name) const { return readFile(dir_ + "/" + name); }

// Files:
//   rsa.key (PKCS #8), rsa1.key (PKCS #1), rsa.crt (self-signed)
//   ec.key (PKCS #8, P-256), ec1.key (SEC 1), ec.crt
//   ed.key (PKCS #8, Ed25519), ed.crt
//   ecparam.key ("EC PARAMETERS" block, then "EC PRIVATE KEY"), ecparam.crt
//   rsa-des.key, rsa-des3.key, rsa-aes128.key, rsa-aes192.key, rsa-aes256.key, ec-aes256.key:
//     legacy PEM encryption with kRightPhrase
//   encrypted PKCS #8 ("ENCRYPTED PRIVATE KEY") with kRightPhrase:
//     rsa-pkcs8enc.key (openssl pkcs8 -topk8: PBES2, PBKDF2, AES-256-CBC),
//     rsa-p8-aes256.key (openssl pkey -aes256), rsa-p8-scrypt.key (PBES2, scrypt, AES-256-CBC),
//     rsa-p8-pbes1.key (PKCS #12 scheme, SHA-1 and 3DES), ec-p8-scrypt.key, ec-p8-aes128.key,
//     ecgen.key (openssl genpkey -aes-128-cbc, a key of its own) with ecgen.crt
//   rsa-pub.pem: the public key of rsa.key
//   ca.key, ca.crt (self-signed CA), leaf.key, leaf.crt (signed by ca.crt)
void TestPki::make() {
    const std::string pass = std::string("pass:'") + kRightPhrase + "'";
    run(dir_, "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa.key");
    run(dir_, "openssl rsa -in rsa.key -traditional -out rsa1.key");
    run(dir_, "openssl req -x509 -new -key rsa.key -subj /CN=rsa -days 2 -out rsa.crt");
    run(dir_, "openssl pkey -in rsa.key -pubout -out rsa-pub.pem");
    run(dir_, "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.key");
    run(dir_, "openssl ec -in ec.key -out ec1.key");
    run(dir_, "openssl req -x509 -new -key ec.key -subj /CN=ec -days 2 -out ec.crt");
    run(dir_, "openssl genpkey -algorithm ED25519 -out ed.key");
    run(dir_, "openssl req -x509 -new -key ed.key -subj /CN=ed -days 2 -out ed.crt");
    run(dir_, "openssl ecparam -name prime256v1 -genkey -out ecparam.key");
    run(dir_, "openssl req -x509 -new -key ecparam.key -subj /CN=ecparam -days 2 -out ecparam.crt");

    // Tests count on an empty pass phrase (the first attempt when none is configured) breaking
    // the padding, as wrong ones usually do; once in a few hundred encryptions it would not, so
    // such a key is encrypted again.
    auto encrypt = [&](const std::string& command, const std::string& out, const std::string& cert) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            run(dir_, command + " -passout " + pass + " -out " + out);
            auto pair = x509KeyPair(text(cert), text(out), "");
            if (!pair && pair.error().text == kIncorrectPassword) return;
        }
        throw std::runtime_error("no encryption of " + out + " rejects the empty pass phrase");
    };
    // Single DES needs the legacy provider; without it the command writes the key unencrypted.
    encrypt("openssl rsa -in rsa.key -traditional -des -provider legacy -provider default",
            "rsa-des.key", "rsa.crt");
    for (const char* cipher : {"des3", "aes128", "aes192", "aes256"}) {
        encrypt(std::string("openssl rsa -in rsa.key -traditional -") + cipher,
                std::string("rsa-") + cipher + ".key", "rsa.crt");
    }
    encrypt("openssl ec -in ec.key -aes256", "ec-aes256.key", "ec.crt");
    const std::string pkcs8 = "openssl pkcs8 -topk8 -passout " + pass;
    run(dir_, pkcs8 + " -in rsa.key -out rsa-pkcs8enc.key");
    run(dir_, pkcs8 + " -scrypt -in rsa.key -out rsa-p8-scrypt.key");
    run(dir_, pkcs8 + " -v1 PBE-SHA1-3DES -in rsa.key -out rsa-p8-pbes1.key");
    run(dir_, pkcs8 + " -scrypt -in ec.key -out ec-p8-scrypt.key");
    run(dir_, "openssl pkey -in rsa.key -aes256 -passout " + pass + " -out rsa-p8-aes256.key");
    run(dir_, "openssl pkey -in ec.key -aes128 -passout " + pass + " -out ec-p8-aes128.key");
    run(dir_, "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -aes-128-cbc -pass " +
                  pass + " -out ecgen.key");
    run(dir_, "openssl req -x509 -new -key ecgen.key -passin " + pass +
                  " -subj /CN=ecgen -days 2 -out ecgen.crt");

    run(dir_, "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ca.key");
    run(dir_, "openssl req -x509 -new -key ca.key -subj /CN=test-ca -days 2 -out ca.crt");
    run(dir_, "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out leaf.key");
    run(dir_, "openssl req -new -key leaf.key -subj /CN=leaf -out leaf.csr");
    run(dir_, "openssl x509 -req -in leaf.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 "
              "-out leaf.crt");
}

}  // namespace fg::test
