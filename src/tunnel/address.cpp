/*
 * Joins a host and a port into address text, and splits such text back. The split cuts at the last
 * colon, then checks the brackets of the host and the digits of the port.
 */
#include "tunnel/address.h"

namespace fg {

std::string joinAddress(std::string_view host, int32_t port) {
    std::string out;
    bool bracket = host.find(':') != std::string_view::npos;
    if (bracket) out += '[';
    out += host;
    if (bracket) out += ']';
    out += ':';
    out += std::to_string(port);
    return out;
}

namespace {

Error addressError(std::string_view address, std::string_view fault) {
    return Error{"address " + std::string(address) + ": " + std::string(fault), 0};
}

bool hasBracket(std::string_view s) {
    return s.find_first_of("[]") != std::string_view::npos;
}

}  // namespace

Result<HostPort> splitHostPort(std::string_view address) {
    // The last colon is used, so "[::1]:80" splits into "[::1]" and "80"; an empty host as in
    // ":8080" is allowed.
    size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) {
        return std::unexpected(addressError(address, "missing port in address"));
    }
    std::string_view host = address.substr(0, colon);
    std::string_view port = address.substr(colon + 1);

    if (!host.empty() && host.front() == '[') {
        // "[" alone, or "[::1" without a closing bracket, fails here.
        if (host.size() < 2 || host.back() != ']') {
            return std::unexpected(addressError(address, "missing ']' in address"));
        }
        host = host.substr(1, host.size() - 2);
        // "[[::1]]:80" gets inner host "[::1]" and is rejected.
        if (hasBracket(host)) {
            return std::unexpected(addressError(address, "unexpected '[' in address"));
        }
    } else if (hasBracket(host)) {
        return std::unexpected(addressError(address, "unexpected '[' in address"));
    } else if (host.find(':') != std::string_view::npos) {
        return std::unexpected(addressError(address, "too many colons in address"));
    }

    // At most 5 digits keep the uint32 sum below 100000, so it cannot overflow; the check below
    // then rejects 65536 to 99999, as in "a:70000".
    if (port.empty() || port.size() > 5) {
        return std::unexpected(addressError(address, "invalid port"));
    }
    uint32_t value = 0;
    for (char c : port) {
        // Signs and spaces fail, so "+80" or " 80" is an invalid port.
        if (c < '0' || c > '9') return std::unexpected(addressError(address, "invalid port"));
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > 65535) return std::unexpected(addressError(address, "invalid port"));
    return HostPort{std::string(host), static_cast<uint16_t>(value)};
}

}  // namespace fg
