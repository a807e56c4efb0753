// Preparing the configuration record of --showcfg (read in the display view, json_codec.h) before it is written: empty certificate and CA lists
// shown as "[]", and pass phrases masked. A pass phrase is set when something is left of it after
// white space is trimmed from both ends; one that is not set is never masked.
#pragma once

#include <string_view>

#include "config/model.h"

namespace fg {

// Marks every tunnel's "certs" and "ca" lists, on both sides, as set, so that an absent or null
// list is written as "[]". The tunnel list itself is left as it is.
void showEmptyLists(Config& cfg);

bool passphraseSet(std::string_view passphrase);

// Whether any certificate entry of any tunnel (listening side, then connecting side) has a set
// pass phrase.
bool anyPassphraseSet(const Config& cfg);

// Replaces every set pass phrase by one "*" per byte of its whole value, white space included.
void maskPassphrases(Config& cfg);

}  // namespace fg
