// The key-opening loop on legacy and PKCS #8 encrypted keys: which errors lead to a prompt, how
// many prompts, what is kept.
#include "config/key_unlock.h"

#include <gtest/gtest.h>

#include <cctype>
#include <deque>

#include "config/keypair.h"
#include "test_pki.h"

namespace fg {
namespace {

using test::kRightPhrase;

// Error text for a wrong pass phrase; tests compare against it to tell that case apart from every
// other key error.
const std::string kPasswordText = "x509: decryption password incorrect";

std::string pki(const std::string& name) { return test::TestPki::get().text(name); }

// Plays the user: answers prompts from a script and records what was shown.
struct ScriptedUser {
    std::deque<PasswordResult> answers;
    std::vector<std::string> prompts;

    // The callback captures this, so the ScriptedUser must outlive it. Each prompt's text is
    // recorded before answering. Once the script runs out, the answer is an empty phrase with an
    // "EOF" error, standing for end of input.
    PassphrasePrompt prompt() {
        return [this](const std::string& text) {
            prompts.push_back(text);
            if (answers.empty()) return PasswordResult{"", Error{"EOF", 0}};
            PasswordResult next = answers.front();
            answers.pop_front();
            return next;
        };
    }
};

// An encrypted key of each format with its certificate; every test below runs on each.
struct EncryptedKey {
    const char* key;
    const char* cert;
};

class KeyUnlockEachFormat : public ::testing::TestWithParam<EncryptedKey> {
protected:
    // Builds the pair under fixed file names from the parameter's certificate and key texts;
    // phrase is the configured pass phrase, empty meaning none.
    CertKeyPair encryptedPair(const std::string& phrase) const {
        return CertKeyPair{"c.pem", "k.pem", pki(GetParam().cert), pki(GetParam().key), phrase};
    }

    // Pass phrases that give the wrong-pass-phrase error for the key (a wrong phrase decrypts a
    // legacy key with valid padding once in a few hundred; those are left out).
    std::vector<std::string> wrongPhrases(size_t n) const {
        std::vector<std::string> out;
        // At most 100 candidates are tried, so fewer than n can come back; callers ASSERT on the
        // size before indexing.
        for (int i = 0; out.size() < n && i < 100; ++i) {
            std::string phrase = "wrong-" + std::to_string(i);
            auto r = x509KeyPair(pki(GetParam().cert), pki(GetParam().key), phrase);
            if (!r && r.error().text == kPasswordText) out.push_back(phrase);
        }
        return out;
    }
};

INSTANTIATE_TEST_SUITE_P(
    Formats, KeyUnlockEachFormat,
    ::testing::Values(EncryptedKey{"rsa-aes128.key", "rsa.crt"},     // legacy PEM encryption
                      EncryptedKey{"rsa-p8-aes256.key", "rsa.crt"},  // PKCS #8, PBKDF2
                      EncryptedKey{"ec-p8-scrypt.key", "ec.crt"}),   // PKCS #8, scrypt
    [](const auto& info) {
        // Test names may only hold letters, digits and underscores, so "rsa-aes128.key" becomes
        // "rsa_aes128_key".
        std::string name = info.param.key;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

TEST_P(KeyUnlockEachFormat, ConfiguredPassPhraseOpensWithoutPrompt) {
    ScriptedUser user;
    CertKeyPair pair = encryptedPair(kRightPhrase);
    // A false Status means success; the right configured phrase must open the key before any
    // prompt is shown.
    EXPECT_FALSE(unlockKeyPair(pair, "k.pem", user.prompt()));
    EXPECT_TRUE(user.prompts.empty());
}

TEST_P(KeyUnlockEachFormat, NoConfiguredPassPhrasePromptsOnce) {
    ScriptedUser user;
    // An empty configured phrase still fails to open the key, so exactly one prompt is expected,
    // and its answer is stored in the pair.
    user.answers = {{kRightPhrase, std::nullopt}};
    CertKeyPair pair = encryptedPair("");
    EXPECT_FALSE(unlockKeyPair(pair, "k.pem", user.prompt()));
    EXPECT_EQ(user.prompts.size(), 1u);
    EXPECT_EQ(pair.Passphrase, kRightPhrase);
}

TEST_P(KeyUnlockEachFormat, TypedPassPhraseOpensOnTheSecondAttemptAndIsKept) {
    auto wrong = wrongPhrases(1);
    ASSERT_EQ(wrong.size(), 1u);
    ScriptedUser user;
    user.answers = {{kRightPhrase, std::nullopt}};
    CertKeyPair pair = encryptedPair(wrong[0]);
    EXPECT_FALSE(unlockKeyPair(pair, " keys/server key.pem", user.prompt()));
    ASSERT_EQ(user.prompts.size(), 1u);
    // The display name is inserted verbatim, so its leading and inner spaces show up between
    // "Enter " and " pass phrase: ".
    EXPECT_EQ(user.prompts[0], "Enter  keys/server key.pem pass phrase: ");
    EXPECT_EQ(pair.Passphrase, kRightPhrase);
}

TEST_P(KeyUnlockEachFormat, ThreeWrongPassPhrasesEndAfterTwoPrompts) {
    auto wrong = wrongPhrases(3);
    ASSERT_EQ(wrong.size(), 3u);
    ScriptedUser user;
    // The configured phrase fails, then wrong[1] and wrong[2] are typed; the loop stops after two
    // prompts, so the right third answer is never asked for.
    user.answers = {{wrong[1], std::nullopt}, {wrong[2], std::nullopt}, {kRightPhrase, std::nullopt}};
    CertKeyPair pair = encryptedPair(wrong[0]);
    Status err = unlockKeyPair(pair, "k.pem", user.prompt());
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text, kPasswordText);
    EXPECT_EQ(user.prompts.size(), 2u);
    EXPECT_EQ(pair.Passphrase, wrong[2]) << "the last typed pass phrase is kept";
}

TEST_P(KeyUnlockEachFormat, FailedPromptsKeepTheConfiguredPassPhrase) {
    auto wrong = wrongPhrases(1);
    ASSERT_EQ(wrong.size(), 1u);
    // Both prompts answer with the EOF error, yet the result is still the wrong-pass-phrase error,
    // not the EOF one.
    ScriptedUser user;  // every answer is the end of input
    CertKeyPair pair = encryptedPair(wrong[0]);
    Status err = unlockKeyPair(pair, "k.pem", user.prompt());
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text, kPasswordText);
    EXPECT_EQ(user.prompts.size(), 2u);
    EXPECT_EQ(pair.Passphrase, wrong[0]);
}

TEST(KeyUnlockTest, OtherErrorsEndTheLoopWithoutPrompt) {
    struct Case {
        const char* what;
        CertKeyPair pair;
    };
    // Each case fails for a reason other than the pass phrase; the last one has the right phrase
    // but a key that does not belong to the certificate.
    const Case cases[] = {
        {"parameters block before the key",
         {"c", "k", pki("ecparam.crt"), pki("ecparam.key"), ""}},
        {"missing certificate text, plain key", {"c", "k", "", pki("rsa.key"), ""}},
        {"key does not match", {"c", "k", pki("ec.crt"), pki("rsa.key"), ""}},
        {"encrypted PKCS #8 of another key", {"c", "k", pki("rsa.crt"), pki("ec-p8-aes128.key"),
                                              kRightPhrase}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedUser user;
        // Copied because unlockKeyPair takes the pair by non-const reference and the cases array
        // is const.
        CertKeyPair pair = c.pair;
        Status err = unlockKeyPair(pair, "k", user.prompt());
        ASSERT_TRUE(err);
        EXPECT_NE(err->text, kPasswordText);
        EXPECT_TRUE(user.prompts.empty());
    }
}

}  // namespace
}  // namespace fg
