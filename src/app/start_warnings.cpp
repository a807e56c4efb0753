/*
 * Collects start-up warnings from a configuration file that has been read, without printing them.
 * Unknown keys come first, then each tunnel's unrecognised policy words and colon-less custom TLS
 * items in index order, and finally a note when there are no tunnels. Every quoted value is
 * shortened to the message quote limit.
 */
#include "app/start_warnings.h"

#include <string>

#include "config/json_dom.h"
#include "config/json_quote.h"
#include "config/policy_words.h"
#include "tunnel/tls_custom.h"

namespace fg {

namespace {

std::string inMessage(std::string_view text) { return quotedForMessage(text, kQuoteLimit); }

void unknownKeys(const UnknownKeys& keys, std::vector<Warning>& out) {
    for (const UnknownKey& k : keys) {
        // An empty location means the key sits in the top-level object.
        if (k.where.empty()) {
            out.push_back(
                warningLine("Unknown key %s at the top level is ignored.", inMessage(k.key)));
        } else {
            out.push_back(warningLine("Unknown key %s in %s is ignored.", inMessage(k.key), k.where));
        }
    }
}

void customItems(const std::string& custom, const std::string& where,
                 std::vector<Warning>& out) {
    // Each colon-less item gets its own warning.
    for (const std::string& item : itemsWithoutColon(custom)) {
        out.push_back(warningLine("Custom TLS item %s in %s has no \":\" and is ignored.",
                                  inMessage(item), where));
    }
}

void tunnelWords(const Tunnel& tunnel, size_t index, std::vector<Warning>& out) {
    // Locations read like tunnels[2].listen, naming the tunnel by its zero-based index.
    const std::string at = "tunnels[" + std::to_string(index) + "]";
    const std::string listen = at + ".listen", connect = at + ".connect";
    const TCPListen& l = tunnel.Listen;
    if (!recognisedClientAuth(l.ClientAuth)) {
        out.push_back(warningLine(
            "Unknown client-auth word %s in %s, no client certificate is asked for.",
            inMessage(l.ClientAuth), listen));
    }
    if (!recognisedClientVerify(l.ClientVerify)) {
        out.push_back(warningLine("Unknown client-verify word %s in %s, no pin check is made.",
                                  inMessage(l.ClientVerify), listen));
    }
    customItems(l.Custom, listen, out);
    const TCPConnect& c = tunnel.Connect;
    // The connect side has only the server-verify word, and it is checked after the listen side's
    // words and items.
    if (!recognisedServerVerify(c.ServerVerify)) {
        out.push_back(warningLine(
            "Unknown server-verify word %s in %s, verification stays on and no pin check is made.",
            inMessage(c.ServerVerify), connect));
    }
    customItems(c.Custom, connect, out);
}

}  // namespace

std::vector<Warning> startWarnings(const ConfigFile& file) {
    std::vector<Warning> out;
    unknownKeys(file.unknownKeys, out);
    const List<Tunnel>& tunnels = file.config.Tunnels;
    for (size_t i = 0; i < tunnels.size(); ++i) tunnelWords(tunnels[i], i, out);
    // This is checked after the loop so that the note comes last; with no tunnels, the loop adds
    // nothing.
    if (tunnels.empty()) {
        out.push_back(warningLine("The configuration has no tunnels, nothing is relayed."));
    }
    return out;
}

}  // namespace fg
