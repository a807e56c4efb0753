// The text of a failed TLS handshake, read or write, for the messages that report it: the pin
// check's own text when it turned the peer away, the verification failure when the peer's chain
// or name did not verify, else the library's queued errors. Clears the thread's queue.
#pragma once

#include <openssl/ssl.h>

#include <string>

namespace fg {

std::string tlsErrorText(const SSL* ssl);

}  // namespace fg
