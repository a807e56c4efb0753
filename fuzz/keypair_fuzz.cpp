// Key pair assembly from a certificate text, a key text and a pass phrase ("CERT\0KEY\0PASS"):
// never crashes, and an assembled pair has a chain whose first certificate matches the key.
#include <cstdlib>
#include <string>

#include <openssl/x509.h>

#include "config/keypair.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto parts = fg::fuzz::splitInput(data, size, 3);
    auto pair = fg::x509KeyPair(parts[0], parts[1], std::string(parts[2]));
    if (pair) {
        if (pair->chain.empty() || !pair->key) std::abort();
        if (X509_check_private_key(pair->chain.front().get(), pair->key.get()) != 1) std::abort();
    }
    return 0;
}
