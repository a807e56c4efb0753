// The PROXY header codec: what the writer puts on the wire for each kind of address, and what
// the parser answers for whole headers, every truncation of them, and headers with one fault.
#include "tunnel/proxy_header.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace fg {
namespace {

using asio::ip::make_address;
using asio::ip::tcp;

// Turns each pair of hex digits into one byte. The i + 1 bound drops a trailing odd digit, and
// std::stoi throws on a pair that is not hex, so a typo in a case fails the test loudly.
std::string fromHex(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return out;
}

// The twelve bytes every version 2 case here starts with; the fault cases change single bytes of
// it.
const std::string kSig = fromHex("0D0A0D0A000D0A515549540A");

// Views the test's chars as the unsigned bytes the parser takes, without copying them.
ProxyParseResult parse(std::string_view bytes) {
    return parseProxyHeader({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

// The first endpoint is built from src and sport, the second from dst and dport, in the order the
// parser must report them.
ProxyAddresses ends(const char* src, uint16_t sport, const char* dst, uint16_t dport) {
    return {tcp::endpoint(make_address(src), sport), tcp::endpoint(make_address(dst), dport)};
}

// 14 bytes of "PROXY UNKNOWN ", two 39-character addresses with their spaces (80), "65535 65535"
// (11) and CRLF (2) make 107, the longest line the parser completes; the fault cases grow it by
// one byte.
const std::string kUnknown107 =
    "PROXY UNKNOWN ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff "
    "65535 65535\r\n";

// One well-formed header: version is what the parser must report, and addresses is nullopt where
// the parser hands none back (UNKNOWN, LOCAL and the non-TCP kinds).
struct Valid {
    const char* name;
    std::string bytes;
    int version;
    std::optional<ProxyAddresses> addresses;
};

std::vector<Valid> validHeaders() {
    // Both blocks hold the endpoints of the matching version 1 lines, as the expected ends show.
    // The last two bytes of each 16-byte head give the block's size: 000C for the 12-byte IPv4
    // block, 0024 for the 36-byte IPv6 block, and 0017 (23) for the IPv4 block plus the 11-byte
    // TLV.
    const std::string v4Block = fromHex("C0000201C6336407DC0401BB");
    const std::string v6Block = fromHex(
        "20010DB8000000000000000000000001000000000000000000000000000000010001FFFF");
    const std::string authorityTlv = fromHex("0200086578616D706C652E");
    // Upper-case hex reads the same as lower-case, and port 0 is accepted. UNKNOWN accepts any
    // bytes up to CRLF. LOCAL completes even with a family byte that a PROXY command refuses
    // (compare "v2 family 4"). UDP and UNIX blocks are accepted but give no addresses. 0800 (2048)
    // is the largest block, with or without addresses in front of the padding.
    return {
        {"v1 TCP4", "PROXY TCP4 192.0.2.1 198.51.100.7 56324 443\r\n", 1,
         ends("192.0.2.1", 56324, "198.51.100.7", 443)},
        {"v1 TCP6", "PROXY TCP6 2001:db8::1 ::1 1 65535\r\n", 1,
         ends("2001:db8::1", 1, "::1", 65535)},
        {"v1 TCP6 upper-case hex, port 0", "PROXY TCP6 2001:DB8::A ::1 0 80\r\n", 1,
         ends("2001:db8::a", 0, "::1", 80)},
        {"v1 TCP6 mapped", "PROXY TCP6 ::ffff:10.1.2.3 ::ffff:10.1.2.4 9 80\r\n", 1,
         ends("::ffff:10.1.2.3", 9, "::ffff:10.1.2.4", 80)},
        {"v1 UNKNOWN bare", "PROXY UNKNOWN\r\n", 1, std::nullopt},
        {"v1 UNKNOWN at 107 bytes", kUnknown107, 1, std::nullopt},
        {"v1 UNKNOWN with junk", "PROXY UNKNOWN \x01\xff zz\r\n", 1, std::nullopt},
        {"v2 TCP4", kSig + fromHex("2111000C") + v4Block, 2,
         ends("192.0.2.1", 56324, "198.51.100.7", 443)},
        {"v2 TCP6", kSig + fromHex("21210024") + v6Block, 2,
         ends("2001:db8::1", 1, "::1", 65535)},
        {"v2 TCP4 with a TLV", kSig + fromHex("21110017") + v4Block + authorityTlv, 2,
         ends("192.0.2.1", 56324, "198.51.100.7", 443)},
        {"v2 LOCAL", kSig + fromHex("20000000"), 2, std::nullopt},
        {"v2 LOCAL ignores family and block", kSig + fromHex("20410003AABBCC"), 2, std::nullopt},
        {"v2 LOCAL with a TCP4 block", kSig + fromHex("2011000C") + v4Block, 2, std::nullopt},
        {"v2 PROXY unspecified", kSig + fromHex("21000000"), 2, std::nullopt},
        {"v2 PROXY UDP4", kSig + fromHex("2112000C") + v4Block, 2, std::nullopt},
        {"v2 PROXY UDP6", kSig + fromHex("21220024") + v6Block, 2, std::nullopt},
        {"v2 PROXY UNIX stream", kSig + fromHex("213100D8") + std::string(216, 'u'), 2,
         std::nullopt},
        {"v2 PROXY UNIX datagram", kSig + fromHex("213200D8") + std::string(216, 'u'), 2,
         std::nullopt},
        {"v2 longest", kSig + fromHex("20000800") + std::string(2048, 't'), 2, std::nullopt},
        {"v2 TCP4 longest", kSig + fromHex("21110800") + v4Block + std::string(2036, 't'), 2,
         ends("192.0.2.1", 56324, "198.51.100.7", 443)},
    };
}

// Each header is followed by nothing, by another request, by a bare CRLF and by 3000 NULs, more
// than any cap. The length must still be the header's own size, so the parser never takes a
// following CRLF, and bytes behind the header never change the answer.
TEST(ProxyParser, ReadsWholeHeadersAndLeavesWhatFollows) {
    for (const Valid& c : validHeaders()) {
        for (const std::string& after :
             {std::string(), std::string("GET / HTTP/1.1\r\n"), std::string("\r\n"),
              std::string(3000, '\0')}) {
            ProxyParseResult got = parse(c.bytes + after);
            ASSERT_EQ(got.state, ProxyParse::Complete) << c.name << " + " << after.size();
            EXPECT_EQ(got.header.version, c.version) << c.name;
            EXPECT_EQ(got.header.length, c.bytes.size()) << c.name;
            EXPECT_EQ(got.header.addresses, c.addresses) << c.name;
        }
    }
}

// n starts at 0, so even empty input must ask for more; only the full length may complete, which
// the first test checks.
TEST(ProxyParser, EveryTruncationOfAValidHeaderNeedsMore) {
    for (const Valid& c : validHeaders()) {
        for (size_t n = 0; n < c.bytes.size(); ++n) {
            ASSERT_EQ(parse(std::string_view(c.bytes).substr(0, n)).state, ProxyParse::NeedMore)
                << c.name << " cut at " << n;
        }
    }
}

// A malformed input and the point where the parser must refuse it: every shorter prefix still
// needs more, while that prefix and every longer one is invalid.
struct Fault {
    const char* name;
    std::string bytes;
    size_t decidedAt;  // the shortest prefix that is already invalid; 0: the whole input
};

// In "blank lines" the four bytes before HELO are still a possible start of a header, so only the
// fifth decides.
std::vector<Fault> faultyHeaders() {
    const std::string v4Block = fromHex("C0000201C6336407DC0401BB");
    // Exactly 107 bytes of a line that has not ended, so its last byte proves the line cannot end
    // within the limit.
    std::string noCrlf = "PROXY UNKNOWN " + std::string(93, 'x');  // 107 bytes, no end
    std::string line108 = kUnknown107;
    // One more f in an UNKNOWN line, whose fields are not judged, makes it 108 bytes. Its 107th
    // byte is the CR, so the 107-byte prefix leaves no room for the LF.
    line108.insert(14, "f");
    // Characters are judged as they arrive. "PROXY U" still needs more because it could become
    // UNKNOWN, while "PROXY UD" is refused at 8. In a TCP6 line "0x" is refused at its x (byte
    // 21), though hex letters are allowed there. The shape of the fields (count, spaces, octet and
    // port values, IPv4 text in a TCP6 line) is judged only at the line's end, marked 0. Version 2
    // faults fall at their byte: 12 for the signature, 13 for version or command, 14 for family or
    // transport, 16 once the length is known.
    return {
        {"blank lines", "\r\n\r\nHELO", 5},
        {"http request", "GET / HTTP/1.1\r\n\r\n", 1},
        {"tls hello", fromHex("160301020001"), 1},
        {"lower case", "proxy TCP4 1.2.3.4 5.6.7.8 1 2\r\n", 1},
        {"no space after PROXY", "PROXYTCP4 1.2.3.4 5.6.7.8 1 2\r\n", 6},
        {"double space", "PROXY  TCP4 1.2.3.4 5.6.7.8 1 2\r\n", 7},
        {"unknown protocol", "PROXY TCP5 1.2.3.4 5.6.7.8 1 2\r\n", 10},
        {"UDP4", "PROXY UDP4 1.2.3.4 5.6.7.8 1 2\r\n", 8},
        {"protocol without fields", "PROXY TCP4\r\n", 11},
        {"PROXY alone", "PROXY\r\n", 6},
        {"UNKNOWN glued to text", "PROXY UNKNOWNX\r\n", 14},
        {"LF without CR", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2\n", 0},
        {"CR without LF", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2\rX", 0},
        {"CR without LF in UNKNOWN", "PROXY UNKNOWN a\rb\r\n", 17},
        {"letters in a TCP4 line", "PROXY TCP4 1.2.3.x 5.6.7.8 1 2\r\n", 18},
        {"tab in a TCP6 line", "PROXY TCP6 ::1\t::1 1 2\r\n", 15},
        {"trailing space", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2 \r\n", 0},
        {"three fields", "PROXY TCP4 1.2.3.4 5.6.7.8 1\r\n", 0},
        {"five fields", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2 3\r\n", 0},
        {"two spaces between fields", "PROXY TCP4 1.2.3.4  5.6.7.8 1 2\r\n", 0},
        {"IPv6 in a TCP4 line", "PROXY TCP4 ::1 ::1 1 2\r\n", 12},
        {"IPv4 in a TCP6 line", "PROXY TCP6 1.2.3.4 5.6.7.8 1 2\r\n", 0},
        {"leading zero in an octet", "PROXY TCP4 1.2.3.04 5.6.7.8 1 2\r\n", 0},
        {"octet over 255", "PROXY TCP4 1.2.3.256 5.6.7.8 1 2\r\n", 0},
        {"three octets", "PROXY TCP4 1.2.3 5.6.7.8 1 2\r\n", 0},
        {"IPv6 with a zone", "PROXY TCP6 fe80::1%1 ::1 1 2\r\n", 19},
        {"port 65536", "PROXY TCP4 1.2.3.4 5.6.7.8 65536 2\r\n", 0},
        {"port 99999", "PROXY TCP4 1.2.3.4 5.6.7.8 1 99999\r\n", 0},
        {"port with a leading zero", "PROXY TCP4 1.2.3.4 5.6.7.8 080 2\r\n", 0},
        {"port 00", "PROXY TCP4 1.2.3.4 5.6.7.8 00 2\r\n", 0},
        {"port with six digits", "PROXY TCP4 1.2.3.4 5.6.7.8 1 000001\r\n", 0},
        {"port with a sign", "PROXY TCP4 1.2.3.4 5.6.7.8 +1 2\r\n", 28},
        {"negative port", "PROXY TCP4 1.2.3.4 5.6.7.8 1 -2\r\n", 30},
        {"hex port", "PROXY TCP6 ::1 ::1 0x50 2\r\n", 21},
        {"107 bytes without CRLF", noCrlf, 107},
        {"108-byte line", line108, 107},
        {"CR as byte 107", kUnknown107.substr(0, 105) + "x\r\n", 107},
        {"v2 signature differs", kSig.substr(0, 11) + "\x0B" + fromHex("2111000C") + v4Block, 12},
        {"v2 signature of v1 bytes", fromHex("0D0A0D0A000D0A5155495420"), 12},
        {"v2 version 1", kSig + fromHex("1111000C") + v4Block, 13},
        {"v2 version 3", kSig + fromHex("3111000C") + v4Block, 13},
        {"v2 command 2", kSig + fromHex("2211000C") + v4Block, 13},
        {"v2 command 15", kSig + fromHex("2F11000C") + v4Block, 13},
        {"v2 family 4", kSig + fromHex("2141000C") + v4Block, 14},
        {"v2 transport 3", kSig + fromHex("2113000C") + v4Block, 14},
        {"v2 unspecified family with a transport", kSig + fromHex("21010000"), 14},
        {"v2 IPv4 without a transport", kSig + fromHex("2110000C") + v4Block, 14},
        {"v2 TCP4 length 11", kSig + fromHex("2111000B") + v4Block.substr(0, 11), 16},
        {"v2 TCP6 length 35", kSig + fromHex("21210023") + std::string(35, 'a'), 16},
        {"v2 UDP6 length 12", kSig + fromHex("2122000C") + v4Block, 16},
        {"v2 UNIX length 215", kSig + fromHex("213100D7") + std::string(215, 'u'), 16},
        {"v2 length over the cap", kSig + fromHex("20000801") + std::string(2049, 'a'), 16},
        {"v2 length 65535", kSig + fromHex("2000FFFF"), 16},
    };
}

TEST(ProxyParser, RefusesFaultsAsSoonAsTheyAreSeen) {
    for (const Fault& c : faultyHeaders()) {
        const size_t decided = c.decidedAt ? c.decidedAt : c.bytes.size();
        // Guards the table itself: a decidedAt past the end would leave the Invalid loop empty and
        // test nothing.
        ASSERT_LE(decided, c.bytes.size()) << c.name;
        for (size_t n = 0; n < decided; ++n) {
            ASSERT_EQ(parse(std::string_view(c.bytes).substr(0, n)).state, ProxyParse::NeedMore)
                << c.name << " cut at " << n;
        }
        for (size_t n = decided; n <= c.bytes.size(); ++n) {
            ASSERT_EQ(parse(std::string_view(c.bytes).substr(0, n)).state, ProxyParse::Invalid)
                << c.name << " cut at " << n;
        }
        // A later line end and more data cannot turn a refused input back into a header.
        EXPECT_EQ(parse(c.bytes + "\r\nmore data").state, ProxyParse::Invalid) << c.name;
    }
}

TEST(ProxyWriter, WritesBothVersionsForEachKindOfAddress) {
    struct Case {
        const char* name;
        ProxyAddresses given;
        const char* v1;
        const char* v2Hex;
        // Differs from given where the writer changes an address's form.
        ProxyAddresses readBack;  // what a parser finds in either header
    };
    // A link-local address with scope 7 on both ends. Neither header has room for a scope, and
    // both the expected output and the read-back drop it.
    asio::ip::address_v6 scoped = make_address("fe80::1").to_v6();
    scoped.scope_id(7);
    // IPv4-mapped addresses on both ends are written as TCP4 and read back as plain IPv4. One IPv4
    // end beside an IPv6 end makes the header TCP6, with the IPv4 end written mapped and read back
    // mapped.
    const Case cases[] = {
        {"IPv4", ends("192.0.2.1", 56324, "198.51.100.7", 443),
         "PROXY TCP4 192.0.2.1 198.51.100.7 56324 443\r\n",
         "0D0A0D0A000D0A515549540A" "2111000C" "C0000201C6336407DC0401BB",
         ends("192.0.2.1", 56324, "198.51.100.7", 443)},
        {"IPv6", ends("2001:db8::1", 1, "::1", 65535), "PROXY TCP6 2001:db8::1 ::1 1 65535\r\n",
         "0D0A0D0A000D0A515549540A" "21210024" "20010DB8000000000000000000000001"
         "00000000000000000000000000000001" "0001FFFF",
         ends("2001:db8::1", 1, "::1", 65535)},
        {"mapped IPv4 on both ends", ends("::ffff:10.0.0.1", 0, "::ffff:127.0.0.1", 8443),
         "PROXY TCP4 10.0.0.1 127.0.0.1 0 8443\r\n",
         "0D0A0D0A000D0A515549540A" "2111000C" "0A0000017F000001000020FB",
         ends("10.0.0.1", 0, "127.0.0.1", 8443)},
        {"IPv4 beside IPv6", ends("10.0.0.1", 5, "::1", 6),
         "PROXY TCP6 ::ffff:10.0.0.1 ::1 5 6\r\n",
         "0D0A0D0A000D0A515549540A" "21210024" "00000000000000000000FFFF0A000001"
         "00000000000000000000000000000001" "00050006",
         ends("::ffff:10.0.0.1", 5, "::1", 6)},
        {"scope id left out", {tcp::endpoint(scoped, 1), tcp::endpoint(scoped, 2)},
         "PROXY TCP6 fe80::1 fe80::1 1 2\r\n",
         "0D0A0D0A000D0A515549540A" "21210024" "FE800000000000000000000000000001"
         "FE800000000000000000000000000001" "00010002",
         ends("fe80::1", 1, "fe80::1", 2)},
    };
    for (const Case& c : cases) {
        const std::string v1 = writeProxyV1(c.given), v2 = writeProxyV2(c.given);
        EXPECT_EQ(v1, c.v1) << c.name;
        EXPECT_EQ(v2, fromHex(c.v2Hex)) << c.name;
        // Each written header must parse whole, with its length equal to what was written.
        for (const std::string& written : {v1, v2}) {
            ProxyParseResult got = parse(written);
            ASSERT_EQ(got.state, ProxyParse::Complete) << c.name;
            EXPECT_EQ(got.header.length, written.size()) << c.name;
            EXPECT_EQ(got.header.addresses, c.readBack) << c.name;
        }
    }
}

TEST(ProxyWriter, LongestVersion1LineFitsTheLimit) {
    // 104 = "PROXY TCP6 " (11) + two 39-character addresses with their spaces (80) + "65535 65535"
    // (11) + CRLF (2).
    const char* full = "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe";
    std::string line = writeProxyV1(ends(full, 65535, full, 65535));
    EXPECT_EQ(line.size(), 104u);
    EXPECT_LE(line.size(), kProxyV1MaxLength);
    EXPECT_EQ(parse(line).state, ProxyParse::Complete);
}

}  // namespace
}  // namespace fg
