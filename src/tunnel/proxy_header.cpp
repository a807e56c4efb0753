/*
 * Reads and writes PROXY protocol headers, both text version 1 and binary version 2.
 * parseProxyHeader is given every byte received so far from the start of the connection and parses
 * them afresh on each call, keeping no state. It answers NeedMore while the bytes could still
 * begin a valid header, Invalid as soon as they cannot, and Complete with the header's length and
 * any TCP addresses. The writers emit a TCP4 header when both ends are IPv4, with IPv4-mapped
 * addresses counting as IPv4, and TCP6 otherwise.
 */
#include "tunnel/proxy_header.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace fg {

namespace {

using Bytes = std::span<const unsigned char>;
using AddressBytes = std::array<unsigned char, 16>;  // IPv4 uses the first 4

// The version 2 signature; a first byte equal to its first byte selects the version 2 parser.
constexpr std::array<unsigned char, 12> kSignature = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D,
                                                      0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
constexpr size_t kV2HeadLength = 16;
constexpr unsigned char kV2Local = 0x20, kV2Proxy = 0x21;
constexpr unsigned char kTcp4 = 0x11, kTcp6 = 0x21;

// ---- writing

asio::ip::address unmapped(const asio::ip::address& a) {
    // An IPv4-mapped IPv6 address is turned back into IPv4, so such a peer can be named in a TCP4
    // header.
    if (a.is_v6() && a.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    }
    return a;
}

// Both ends in the family the header will name, as the bytes that go on the wire.
struct WireEnds {
    bool v4 = true;
    AddressBytes source{}, destination{};
    uint16_t sourcePort = 0, destinationPort = 0;
    size_t addressSize() const { return v4 ? 4 : 16; }
};

WireEnds wireEnds(const ProxyAddresses& a) {
    WireEnds w;
    asio::ip::address src = unmapped(a.source.address()), dst = unmapped(a.destination.address());
    w.v4 = src.is_v4() && dst.is_v4();
    auto put = [&w](const asio::ip::address& address, AddressBytes& out) {
        if (w.v4) {
            auto bytes = address.to_v4().to_bytes();
            std::copy(bytes.begin(), bytes.end(), out.begin());
        } else {
            auto v6 = address.is_v4()
                          ? asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4())
                          : address.to_v6();
            auto bytes = v6.to_bytes();  // without the scope id
            std::copy(bytes.begin(), bytes.end(), out.begin());
        }
    };
    put(src, w.source);
    put(dst, w.destination);
    w.sourcePort = a.source.port();
    w.destinationPort = a.destination.port();
    return w;
}

std::string addressText(bool v4, const AddressBytes& bytes) {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(v4 ? AF_INET : AF_INET6, bytes.data(), text, sizeof text);
    return text;
}

void appendBigEndian16(std::string& out, size_t value) {
    // Only the low 16 bits are written, high byte first, so 443 gives 0x01 0xBB.
    out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>(value & 0xFF);
}

// ---- reading, version 1

constexpr ProxyParseResult kNeedMore{ProxyParse::NeedMore, {}};
constexpr ProxyParseResult kInvalid{ProxyParse::Invalid, {}};

// True when SEEN and WANT agree over the bytes both have.
bool agrees(std::string_view seen, std::string_view want) {
    // Comparing only the shared prefix lets a partial header pass: "PRO" agrees with "PROXY ", and
    // so does "PROXY TCP4 1.2".
    size_t n = std::min(seen.size(), want.size());
    return seen.substr(0, n) == want.substr(0, n);
}

struct V1Protocol {
    std::string_view token;     // with the space that follows it, but UNKNOWN's
    int family;                 // AF_UNSPEC for UNKNOWN
    std::string_view alphabet;  // what its fields may hold; empty: anything
};

// No token is a prefix of another, so at most one protocol is chosen once the input covers its
// token.
constexpr V1Protocol kV1Protocols[] = {
    {"TCP4 ", AF_INET, "0123456789. "},
    {"TCP6 ", AF_INET6, "0123456789abcdefABCDEF:. "},
    {"UNKNOWN", AF_UNSPEC, ""},
};

std::optional<asio::ip::address> v1Address(std::string_view field, int family) {
    char text[INET6_ADDRSTRLEN] = {};
    // A field as long as the buffer would leave no room for the terminator that inet_pton needs.
    if (field.size() >= sizeof text) return std::nullopt;
    std::copy(field.begin(), field.end(), text);
    AddressBytes bytes{};
    if (::inet_pton(family, text, bytes.data()) != 1) return std::nullopt;
    if (family == AF_INET) {
        return asio::ip::address_v4(
            std::array<unsigned char, 4>{bytes[0], bytes[1], bytes[2], bytes[3]});
    }
    return asio::ip::address_v6(bytes);
}

// Decimal 0-65535: digits only, no leading zero but in "0" itself.
std::optional<uint16_t> v1Port(std::string_view field) {
    // Five digits at most keeps the value below 100000, so the sum cannot overflow. "0" passes,
    // while "080" and "65536" do not.
    if (field.empty() || field.size() > 5 || (field.size() > 1 && field[0] == '0'))
        return std::nullopt;
    unsigned value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    return static_cast<uint16_t>(value);
}

// "SRC DST SPORT DPORT", single spaces.
std::optional<ProxyAddresses> v1Addresses(std::string_view fields, int family) {
    std::array<std::string_view, 4> field;
    for (size_t i = 0; i < field.size(); ++i) {
        size_t space = fields.find(' ');
        // Requires exactly four fields: a space must follow each of the first three and none the
        // fourth. Doubled spaces fail either this count or the address and port checks.
        if ((space == std::string_view::npos) != (i + 1 == field.size())) return std::nullopt;
        field[i] = fields.substr(0, space);
        if (space != std::string_view::npos) fields.remove_prefix(space + 1);
    }
    auto src = v1Address(field[0], family), dst = v1Address(field[1], family);
    auto sport = v1Port(field[2]), dport = v1Port(field[3]);
    if (!src || !dst || !sport || !dport) return std::nullopt;
    return ProxyAddresses{{*src, *sport}, {*dst, *dport}};
}

ProxyParseResult parseV1(Bytes seen) {
    std::string_view text(reinterpret_cast<const char*>(seen.data()),
                          std::min(seen.size(), kProxyV1MaxLength));
    // At most kProxyV1MaxLength bytes are looked at, so a line not ended within them is invalid.
    const bool full = text.size() == kProxyV1MaxLength;  // no more may be looked at
    size_t end = text.find_first_of("\r\n");
    const bool ended = end != std::string_view::npos;
    std::string_view line = text.substr(0, end);

    constexpr std::string_view kPrefix = "PROXY ";
    if (!agrees(line, kPrefix)) return kInvalid;
    // A line that ends before the full prefix is invalid; an unended one may still grow.
    if (line.size() < kPrefix.size()) return ended ? kInvalid : kNeedMore;
    std::string_view rest = line.substr(kPrefix.size());

    const V1Protocol* protocol = nullptr;
    bool possible = false;
    for (const V1Protocol& p : kV1Protocols) {
        if (!agrees(rest, p.token)) continue;
        possible = true;
        // A token counts only once REST covers all of it; a partial match only keeps the header
        // possible.
        if (rest.size() >= p.token.size()) protocol = &p;
    }
    if (!possible) return kInvalid;
    if (!protocol) return ended ? kInvalid : kNeedMore;
    std::string_view fields = rest.substr(protocol->token.size());
    if (protocol->family == AF_UNSPEC) {
        // UNKNOWN may be followed by anything, but only after a space, so "UNKNOWNX" is invalid.
        if (!fields.empty() && fields[0] != ' ') return kInvalid;
    } else if (fields.find_first_not_of(protocol->alphabet) != std::string_view::npos) {
        return kInvalid;
    }

    if (!ended) return full ? kInvalid : kNeedMore;
    // The line must end in CR LF, so a bare LF, or an LF seen before any CR, is invalid.
    if (text[end] != '\r') return kInvalid;
    // A CR as the last byte seen needs one more byte, unless the length limit is already reached.
    if (end + 1 == text.size()) return full ? kInvalid : kNeedMore;
    if (text[end + 1] != '\n') return kInvalid;

    ProxyHeader header{1, end + 2, std::nullopt};
    if (protocol->family != AF_UNSPEC) {
        header.addresses = v1Addresses(fields, protocol->family);
        if (!header.addresses) return kInvalid;
    }
    return {ProxyParse::Complete, header};
}

// ---- reading, version 2

struct V2Family {
    unsigned char byte;  // address family (high nibble) and transport (low nibble)
    size_t blockSize;    // the address block it defines
};

// The seven values the protocol defines; any other is invalid.
constexpr V2Family kV2Families[] = {
    {0x00, 0},    // unspecified
    {0x11, 12},   // TCP over IPv4
    {0x12, 12},   // UDP over IPv4
    {0x21, 36},   // TCP over IPv6
    {0x22, 36},   // UDP over IPv6
    {0x31, 216},  // UNIX stream
    {0x32, 216},  // UNIX datagram
};

uint16_t bigEndian16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

ProxyAddresses v2Addresses(Bytes block, bool v4) {
    // IPv4 block: source at 0, destination at 4, source port at 8, destination port at 10. IPv6
    // uses 0, 16, 32 and 34.
    if (v4) {
        auto address = [&](size_t at) {
            return asio::ip::address_v4({block[at], block[at + 1], block[at + 2], block[at + 3]});
        };
        return {{address(0), bigEndian16(&block[8])}, {address(4), bigEndian16(&block[10])}};
    }
    auto address = [&](size_t at) {
        AddressBytes bytes;
        std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(at), bytes.size(), bytes.begin());
        return asio::ip::address_v6(bytes);
    };
    return {{address(0), bigEndian16(&block[32])}, {address(16), bigEndian16(&block[34])}};
}

ProxyParseResult parseV2(Bytes seen) {
    size_t signatureSeen = std::min(seen.size(), kSignature.size());
    if (!std::equal(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(signatureSeen),
                    kSignature.begin())) {
        return kInvalid;
    }
    if (seen.size() <= 12) return kNeedMore;
    const unsigned char command = seen[12];
    if (command != kV2Local && command != kV2Proxy) return kInvalid;
    const bool local = command == kV2Local;  // the family byte and the block are ignored

    const V2Family* family = nullptr;
    // The family byte is checked as soon as it arrives, but not for LOCAL, where it may hold any
    // value.
    if (seen.size() > 13 && !local) {
        for (const V2Family& f : kV2Families) {
            if (f.byte == seen[13]) family = &f;
        }
        if (!family) return kInvalid;
    }
    if (seen.size() < kV2HeadLength) return kNeedMore;
    const size_t length = bigEndian16(&seen[14]);
    if (length > kProxyV2MaxLength) return kInvalid;
    // Checking the length against the family's block size keeps v2Addresses reading within the
    // received header.
    if (family && length < family->blockSize) return kInvalid;
    if (seen.size() < kV2HeadLength + length) return kNeedMore;

    // Bytes after the address block, up to LENGTH, count toward the header's length, so a TCP4
    // header with length 12 consumes 28 bytes.
    ProxyHeader header{2, kV2HeadLength + length, std::nullopt};
    // UDP, UNIX and unspecified families are accepted, but with no addresses.
    if (family && (family->byte == kTcp4 || family->byte == kTcp6)) {
        header.addresses = v2Addresses(seen.subspan(kV2HeadLength), family->byte == kTcp4);
    }
    return {ProxyParse::Complete, header};
}

}  // namespace

ProxyParseResult parseProxyHeader(std::span<const unsigned char> seen) {
    if (seen.empty()) return kNeedMore;
    if (seen[0] == kSignature[0]) return parseV2(seen);
    return parseV1(seen);
}

std::string writeProxyV1(const ProxyAddresses& addresses) {
    WireEnds w = wireEnds(addresses);
    std::string line = w.v4 ? "PROXY TCP4 " : "PROXY TCP6 ";
    line += addressText(w.v4, w.source);
    line += ' ';
    line += addressText(w.v4, w.destination);
    line += ' ';
    line += std::to_string(w.sourcePort);
    line += ' ';
    line += std::to_string(w.destinationPort);
    line += "\r\n";
    return line;
}

std::string writeProxyV2(const ProxyAddresses& addresses) {
    WireEnds w = wireEnds(addresses);
    std::string out(kSignature.begin(), kSignature.end());
    out += static_cast<char>(kV2Proxy);
    out += static_cast<char>(w.v4 ? kTcp4 : kTcp6);
    // The block is two addresses and two 2-byte ports: length 12 for IPv4 and 36 for IPv6, as in
    // kV2Families, giving 28- or 52-byte headers.
    appendBigEndian16(out, 2 * w.addressSize() + 4);
    out.append(reinterpret_cast<const char*>(w.source.data()), w.addressSize());
    out.append(reinterpret_cast<const char*>(w.destination.data()), w.addressSize());
    appendBigEndian16(out, w.sourcePort);
    appendBigEndian16(out, w.destinationPort);
    return out;
}

}  // namespace fg
