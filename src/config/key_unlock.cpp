/*
 * Attempt one uses the configured pass phrase; each wrong-pass-phrase result before the third
 * attempt prompts and retries, and a failed prompt still uses up an attempt with the unchanged
 * pass phrase.
 */
#include "config/key_unlock.h"

#include "config/keypair.h"
#include "config/key_cipher.h"

namespace fg {

Status unlockKeyPair(CertKeyPair& pair, const std::string& keyName, const PassphrasePrompt& prompt) {
    constexpr int kAttempts = 3;
    for (int attempt = 1;; ++attempt) {
        auto opened = x509KeyPair(pair.CertPem, pair.KeyPem, pair.Passphrase);
        if (opened) return std::nullopt;
        if (opened.error().text != kIncorrectPassword || attempt == kAttempts) return opened.error();
        PasswordResult typed = prompt("Enter " + keyName + " pass phrase: ");
        if (!typed.error) pair.Passphrase = typed.text;
    }
}

}  // namespace fg
