// The words of "client-auth", "client-verify" and "server-verify", parsed once into what they
// select. The records keep the words as written (the display and the hand-off file show them so);
// everything that acts on them takes these values. Each word's rule:
//   client-auth    ASCII letters in any case, nothing trimmed: "request", "any", "optional",
//                  "required"; every other word (empty included) is No.
//   client-verify  exactly "cert" (case and blanks count): pin; every other word: no pin.
//   server-verify  exactly "skip": nothing about the server is verified; exactly "cert": the pin
//                  check after verification; every other word: chain and name verified.
// The loading step's check that a verifying "client-auth" comes with CA files reads the word with
// white space trimmed from both ends first (loadingClientAuth).
// A word is recognised when the rule names it (the empty word included: it is the default); the
// start-up warnings name every other word, whose meaning stays the default one.
#pragma once

#include <optional>
#include <string_view>

namespace fg {

// From the least to the most strict.
enum class ClientAuth {
    No = 0,        // no certificate requested
    Request = 1,   // requested, may be absent, not verified
    Any = 2,       // required, not verified
    Optional = 3,  // requested, verified against the client CA pool when sent
    Required = 4,  // required and verified
};

enum class ClientVerify { None, Cert };

enum class ServerVerify { Chain, Cert, Skip };

// What a recognised word selects; nothing for any other word.
std::optional<ClientAuth> recognisedClientAuth(std::string_view word);      // "", "no": No
std::optional<ClientVerify> recognisedClientVerify(std::string_view word);  // "": None
std::optional<ServerVerify> recognisedServerVerify(std::string_view word);  // "": Chain

// What a word selects: the recognised meaning, else the default (No, None, Chain).
ClientAuth parseClientAuth(std::string_view word);
ClientVerify parseClientVerify(std::string_view word);
ServerVerify parseServerVerify(std::string_view word);

// The loading step's reading of "client-auth": trimmed of white space, then parseClientAuth.
ClientAuth loadingClientAuth(std::string_view word);

// Whether the TLS layer verifies the client's chain under POLICY.
constexpr bool verifiesChain(ClientAuth policy) {
    return policy == ClientAuth::Optional || policy == ClientAuth::Required;
}

}  // namespace fg

namespace fg {

struct Tunnel;

// The three words of one tunnel, parsed.
struct TunnelPolicy {
    ClientAuth clientAuth = ClientAuth::No;
    ClientVerify clientVerify = ClientVerify::None;
    ServerVerify serverVerify = ServerVerify::Chain;
};

TunnelPolicy tunnelPolicy(const Tunnel& tunnel);

}  // namespace fg
