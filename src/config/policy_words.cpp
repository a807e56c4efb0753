/*
 * Turns a tunnel's policy words into enum values. Each recognised function maps the words it knows
 * and returns nothing for any other, the parse functions fill in the defaults, and tunnelPolicy
 * applies them to one Tunnel's three words.
 */
#include "config/policy_words.h"

#include <string>

#include "common/ascii_case.h"
#include "common/trim.h"
#include "config/model.h"

namespace fg {

std::optional<ClientAuth> recognisedClientAuth(std::string_view word) {
    // Only case is folded, not blanks: " required" matches nothing and parses as No, while
    // loadingClientAuth trims it first and gets Required.
    const std::string lowered = asciiLower(word);
    if (lowered.empty() || lowered == "no") return ClientAuth::No;
    if (lowered == "request") return ClientAuth::Request;
    if (lowered == "any") return ClientAuth::Any;
    if (lowered == "optional") return ClientAuth::Optional;
    if (lowered == "required") return ClientAuth::Required;
    return std::nullopt;
}

std::optional<ClientVerify> recognisedClientVerify(std::string_view word) {
    if (word.empty()) return ClientVerify::None;
    if (word == "cert") return ClientVerify::Cert;
    return std::nullopt;
}

std::optional<ServerVerify> recognisedServerVerify(std::string_view word) {
    if (word.empty()) return ServerVerify::Chain;
    if (word == "skip") return ServerVerify::Skip;
    if (word == "cert") return ServerVerify::Cert;
    return std::nullopt;
}

ClientAuth parseClientAuth(std::string_view word) {
    // An unrecognised word falls back to No, the value "" and "no" also select, so only
    // recognisedClientAuth tells them apart.
    return recognisedClientAuth(word).value_or(ClientAuth::No);
}

ClientVerify parseClientVerify(std::string_view word) {
    return recognisedClientVerify(word).value_or(ClientVerify::None);
}

ServerVerify parseServerVerify(std::string_view word) {
    return recognisedServerVerify(word).value_or(ServerVerify::Chain);
}

ClientAuth loadingClientAuth(std::string_view word) { return parseClientAuth(trimSpace(word)); }

}  // namespace fg

namespace fg {

TunnelPolicy tunnelPolicy(const Tunnel& tunnel) {
    return TunnelPolicy{parseClientAuth(tunnel.Listen.ClientAuth),
                        parseClientVerify(tunnel.Listen.ClientVerify),
                        parseServerVerify(tunnel.Connect.ServerVerify)};
}

}  // namespace fg
