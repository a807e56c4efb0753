/*
 * Parses the custom text into a TLSSettings record. applyCustom splits the text at ";" and skips
 * items without ":". It lowers and trims each key, trims each value, and applyItem passes the item
 * to the parser for its field. The list parsers build into a local vector and assign it only on
 * success, so a failing item leaves its field unchanged. itemsWithoutColon uses the same split to
 * list what applyCustom skipped.
 */
#include "tunnel/tls_custom.h"

#include <array>
#include <utility>

#include "common/trim.h"
#include "common/ascii_case.h"

namespace fg {

namespace {

// Splits at every SEP; an empty text gives one empty element.
std::vector<std::string_view> split(std::string_view s, char sep) {
    // "a;;b" gives "a", "" and "b"; a trailing separator adds an empty last element.
    std::vector<std::string_view> parts;
    for (;;) {
        size_t at = s.find(sep);
        if (at == std::string_view::npos) break;
        parts.push_back(s.substr(0, at));
        s.remove_prefix(at + 1);
    }
    parts.push_back(s);
    return parts;
}

// Quotes the key and value as given, for example "Invalid custom setting: "minVersion: tls9"".
Error invalid(std::string_view key, std::string_view value) {
    return Error{"Invalid custom setting: \"" + std::string(key) + ": " + std::string(value) +
                 "\""};
}

Status parseVersion(std::string_view value, const char* errKey, bool& set, uint16_t& out) {
    static constexpr std::array<std::pair<std::string_view, uint16_t>, 5> versions = {{
        {"ssl3.0", kVersionSSL30},
        {"tls1.0", kVersionTLS10},
        {"tls1.1", kVersionTLS11},
        {"tls1.2", kVersionTLS12},
        {"tls1.3", kVersionTLS13},
    }};
    // Version names match in any case, but the error quotes the value as written.
    std::string lowered = asciiLower(value);
    for (const auto& [name, code] : versions) {
        if (lowered == name) {
            set = true;
            out = code;
            return std::nullopt;
        }
    }
    return invalid(errKey, value);
}

Status parseCipherSuites(std::string_view value, std::vector<uint16_t>& out) {
    const auto& table = cipherSuiteMap();
    std::vector<uint16_t> ids;
    // The whole value is lowered before splitting, so an unknown suite is reported in lower case,
    // unlike curves.
    std::string lowered = asciiLower(value);
    for (std::string_view part : split(lowered, ',')) {
        std::string name(trimSpace(part));
        auto it = table.find(name);
        // An empty part, as from "a,,b" or a trailing comma, is not in the table and fails the
        // whole item.
        if (it == table.end()) return invalid("cipherSuites", name);
        ids.push_back(it->second);
    }
    out = std::move(ids);
    return std::nullopt;
}

Status parseCurves(std::string_view value, std::vector<uint16_t>& out) {
    static constexpr std::array<std::pair<std::string_view, uint16_t>, 4> curves = {{
        {"p256", kCurveP256},
        {"p384", kCurveP384},
        {"p521", kCurveP521},
        {"x25519", kCurveX25519},
    }};
    std::vector<uint16_t> ids;
    for (std::string_view part : split(value, ',')) {
        std::string_view written = trimSpace(part);
        // Each part is lowered on its own, so the error keeps the spelling as written.
        std::string name = asciiLower(written);
        bool found = false;
        for (const auto& [curveName, code] : curves) {
            if (name == curveName) {
                ids.push_back(code);
                found = true;
                break;
            }
        }
        if (!found) return invalid("CurvePreferences", written);
    }
    out = std::move(ids);
    return std::nullopt;
}

Status parseFlag(std::string_view value, const char* errKey, bool& out) {
    // Case-sensitive: only "true" and "false" are accepted, and "True" is invalid.
    if (value == "true") {
        out = true;
    } else if (value == "false") {
        out = false;
    } else {
        return invalid(errKey, value);
    }
    return std::nullopt;
}

Status applyItem(std::string_view key, std::string_view value, TLSSettings& s) {
    // Keys arrive lowered; the error names use the setting's usual spelling.
    if (key == "minversion")
        return parseVersion(value, "minVersion", s.minVersionSet, s.minVersion);
    if (key == "maxversion")
        return parseVersion(value, "maxVersion", s.maxVersionSet, s.maxVersion);
    if (key == "nextprotos") {
        std::vector<std::string> names;
        // Never fails: "h2,,x" keeps an empty middle name, which applySettings rejects for a
        // connecting side.
        for (std::string_view part : split(value, ',')) names.emplace_back(trimSpace(part));
        s.nextProtos = std::move(names);
        return std::nullopt;
    }
    if (key == "ciphersuites") return parseCipherSuites(value, s.cipherSuites);
    if (key == "curvepreferences") return parseCurves(value, s.curves);
    if (key == "sessionticketsdisabled") {
        return parseFlag(value, "SessionTicketsDisabled", s.sessionTicketsDisabled);
    }
    if (key == "dynamicrecordsizingdisabled") {
        return parseFlag(value, "DynamicRecordSizingDisabled", s.dynamicRecordSizingDisabled);
    }
    // An unknown key stops parsing like any other bad item.
    return Error{"Unknown custom setting: \"" + std::string(key) + "\""};
}

}  // namespace

const std::map<std::string, uint16_t, std::less<>>& cipherSuiteMap() {
    // A function-local static, built once on first call.
    static const std::map<std::string, uint16_t, std::less<>> table = {
        {"rsa-rc4_128_sha", 0x0005},
        {"rsa-3des_ede_cbc_sha", 0x000A},
        {"rsa-aes_128_cbc_sha", 0x002F},
        {"rsa-aes_256_cbc_sha", 0x0035},
        {"rsa-aes_128_cbc_sha256", 0x003C},
        {"rsa-aes_128_gcm_sha256", 0x009C},
        {"rsa-aes_256_gcm_sha384", 0x009D},
        {"ecdhe_ecdsa-rc4_128_sha", 0xC007},
        {"ecdhe_ecdsa-aes_128_cbc_sha", 0xC009},
        {"ecdhe_ecdsa-aes_256_cbc_sha", 0xC00A},
        {"ecdhe_rsa-rc4_128_sha", 0xC011},
        {"ecdhe_rsa-3des_ede_cbc_sha", 0xC012},
        {"ecdhe_rsa-aes_128_cbc_sha", 0xC013},
        {"ecdhe_rsa-aes_256_cbc_sha", 0xC014},
        {"ecdhe_ecdsa-aes_128_cbc_sha256", 0xC023},
        {"ecdhe_rsa-aes_128_cbc_sha256", 0xC027},
        {"ecdhe_rsa-aes_128_gcm_sha256", 0xC02F},
        {"ecdhe_ecdsa-aes_128_gcm_sha256", 0xC02B},
        {"ecdhe_rsa-aes_256_gcm_sha384", 0xC030},
        {"ecdhe_ecdsa-aes_256_gcm_sha384", 0xC02C},
        {"ecdhe_rsa-chacha20_poly1305_sha256", 0xCCA8},
        {"ecdhe_ecdsa-chacha20_poly1305_sha256", 0xCCA9},
    };
    return table;
}

Status applyCustom(std::string_view text, TLSSettings& settings) {
    for (std::string_view item : split(text, ';')) {
        size_t colon = item.find(':');
        // Only the first ":" splits, so a value may itself contain colons.
        if (colon == std::string_view::npos) continue;
        std::string key = asciiLower(trimSpace(item.substr(0, colon)));
        std::string_view value = trimSpace(item.substr(colon + 1));
        // Stops at the first failing item; items before it stay applied.
        if (Status err = applyItem(key, value, settings)) return err;
    }
    return std::nullopt;
}

std::vector<std::string> itemsWithoutColon(std::string_view text) {
    std::vector<std::string> skipped;
    for (std::string_view item : split(text, ';')) {
        std::string_view trimmed = trimSpace(item);
        // Blank items are left out, so doubled or trailing ";" are not listed.
        if (!trimmed.empty() && trimmed.find(':') == std::string_view::npos) {
            skipped.emplace_back(trimmed);
        }
    }
    return skipped;
}

}  // namespace fg
