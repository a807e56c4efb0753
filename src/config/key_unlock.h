// The key-opening loop of the loading step: up to three x509KeyPair attempts on a pair's texts.
// Only the exact wrong-pass-phrase error leads to a prompt ("Enter KEYNAME pass phrase: "), so at
// most two pass phrases are typed after the configured one. A typed pass phrase is kept in the
// pair (it travels on to the background copy); a failed prompt keeps the old one.
#pragma once

#include <functional>
#include <string>

#include "common/error.h"
#include "config/model.h"
#include "config/password.h"

namespace fg {

// Shows a prompt and gives the typed line; loadFiles passes getPassword on standard error.
using PassphrasePrompt = std::function<PasswordResult(const std::string& prompt)>;

// Gives the error of the last attempt, or none once the pair opens.
Status unlockKeyPair(CertKeyPair& pair, const std::string& keyName, const PassphrasePrompt& prompt);

}  // namespace fg
