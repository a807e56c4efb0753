/*
 * Adjusts a display record in place before it is encoded. forEachPair is a template, so the same
 * listening-then-connecting walk serves both the const check and the masking edit.
 */
#include "display/display_record.h"

#include <string>

#include "display/white_space.h"

namespace fg {

namespace {

// Calls FN on every certificate entry: per tunnel in order, the listening side's, then the
// connecting side's.
template <class C, class F>
void forEachPair(C& cfg, F&& fn) {
    for (auto& tunnel : cfg.Tunnels) {
        for (auto& pair : tunnel.Listen.Certs) fn(pair);
        for (auto& pair : tunnel.Connect.Certs) fn(pair);
    }
}

}  // namespace

void showEmptyLists(Config& cfg) {
    for (Tunnel& tunnel : cfg.Tunnels) {
        tunnel.Listen.Certs.set = true;
        tunnel.Listen.CACerts.set = true;
        tunnel.Connect.Certs.set = true;
        tunnel.Connect.CACerts.set = true;
    }
}

bool passphraseSet(std::string_view passphrase) { return !trimWhiteSpace(passphrase).empty(); }

bool anyPassphraseSet(const Config& cfg) {
    bool found = false;
    forEachPair(cfg,
                [&](const CertKeyPair& pair) { found = found || passphraseSet(pair.Passphrase); });
    return found;
}

void maskPassphrases(Config& cfg) {
    forEachPair(cfg, [](CertKeyPair& pair) {
        // The mask keeps the untrimmed length, so " ab " becomes four asterisks.
        if (passphraseSet(pair.Passphrase))
            pair.Passphrase = std::string(pair.Passphrase.size(), '*');
    });
}

}  // namespace fg
