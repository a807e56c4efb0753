// Custom TLS settings: the compact "key: value; key: value" text of a tunnel side, parsed into a
// plain TLSSettings record. Parsing prints nothing and touches only the record it is given; it
// stops at the first bad item and keeps what the earlier items set. Applying a record to an
// OpenSSL context is tls_apply.h's job.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace fg {

// TLS protocol version codes (major 3, minor 0..4).
inline constexpr uint16_t kVersionSSL30 = 0x0300;
inline constexpr uint16_t kVersionTLS10 = 0x0301;
inline constexpr uint16_t kVersionTLS11 = 0x0302;
inline constexpr uint16_t kVersionTLS12 = 0x0303;
inline constexpr uint16_t kVersionTLS13 = 0x0304;

// TLS named-group codes of the curves a text can name.
inline constexpr uint16_t kCurveP256 = 23;
inline constexpr uint16_t kCurveP384 = 24;
inline constexpr uint16_t kCurveP521 = 25;
inline constexpr uint16_t kCurveX25519 = 29;

// What a custom text can set. Lists are empty when unset (a successful item never leaves one
// empty); the flags default to the library behaviour (tickets on, dynamic record sizing on).
struct TLSSettings {
    bool minVersionSet = false;
    uint16_t minVersion = 0;
    bool maxVersionSet = false;
    uint16_t maxVersion = 0;
    std::vector<std::string> nextProtos;  // ALPN names in order, empty names kept
    std::vector<uint16_t> cipherSuites;   // registry identifiers, order and duplicates kept
    std::vector<uint16_t> curves;         // named-group codes in preference order
    bool sessionTicketsDisabled = false;
    bool dynamicRecordSizingDisabled = false;
};

// The 22 cipher suite names (lower case) a text can name, with their registry identifiers.
// Built on first use (thread-safe) and read-only afterwards.
const std::map<std::string, uint16_t, std::less<>>& cipherSuiteMap();

// Parses TEXT into SETTINGS in place. Returns the first failing item's error, or none. Items
// without ":" are skipped.
Status applyCustom(std::string_view text, TLSSettings& settings);

// The items of TEXT that applyCustom skips for want of a ":", trimmed, in order; blank items
// (doubled or trailing ";") are not listed.
std::vector<std::string> itemsWithoutColon(std::string_view text);

}  // namespace fg
