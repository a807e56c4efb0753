// PEM block decoding: "-----BEGIN TYPE-----", optional "Name: value" header lines, base64 content,
// "-----END TYPE-----". A BEGIN line counts only at the start of a line; text outside blocks is
// skipped, and so is a block that is malformed (no matching END line, bad base64), in which case
// the search goes on after its BEGIN line. Trailing spaces, tabs and "\r" on lines are ignored.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fg {

struct PemBlock {
    std::string type;                                          // "CERTIFICATE", "RSA PRIVATE KEY"...
    std::vector<std::pair<std::string, std::string>> headers;  // in text order, trimmed
    std::string bytes;                                         // the decoded content (DER)

    // The value of the first header named NAME (exact case), if any.
    std::optional<std::string> header(std::string_view name) const;
};

// The first well-formed block at or after POS. On success POS moves past the block's END line;
// when no block follows, POS moves to the end of TEXT and nothing is returned.
std::optional<PemBlock> decodePem(std::string_view text, size_t& pos);

// Every well-formed block of TEXT, in order.
std::vector<PemBlock> decodeAllPem(std::string_view text);

}  // namespace fg
