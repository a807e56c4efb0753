#include "config/policy_words.h"

#include <string>

#include "common/ascii_case.h"
#include "common/trim.h"
#include "config/model.h"

namespace fg {

ClientAuth parseClientAuth(std::string_view word) {
    const std::string lowered = asciiLower(word);
    if (lowered == "request") return ClientAuth::Request;
    if (lowered == "any") return ClientAuth::Any;
    if (lowered == "optional") return ClientAuth::Optional;
    if (lowered == "required") return ClientAuth::Required;
    return ClientAuth::No;
}

ClientVerify parseClientVerify(std::string_view word) {
    return word == "cert" ? ClientVerify::Cert : ClientVerify::None;
}

ServerVerify parseServerVerify(std::string_view word) {
    if (word == "skip") return ServerVerify::Skip;
    if (word == "cert") return ServerVerify::Cert;
    return ServerVerify::Chain;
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
