// Test certificates and keys, made once per test run with the openssl command in a temporary
// directory that is removed at exit: RSA and EC keys in every plain encoding, the legacy-encrypted
// variants, and a small chain.
#pragma once

#include <string>

namespace fg::test {

inline constexpr const char* kRightPhrase = "right phrase";

// Reads the whole file; throws when it cannot be read.
std::string readFile(const std::string& path);

class TestPki {
public:
    // The shared set, generated on first use.
    static const TestPki& get();

    // Text of a generated file (see the list in test_pki.cpp).
    std::string text(const std::string& name) const;
    const std::string& dir() const { return dir_; }

    ~TestPki();

private:
    TestPki();
    void make();
    std::string dir_;
};

}  // namespace fg::test
