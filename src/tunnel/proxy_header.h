// The PROXY protocol header that carries a client's addresses ahead of its first byte: a writer
// for versions 1 and 2, and an incremental parser. Both are pure (no socket, no allocation beyond
// the written text).
//
// Writing: the source is the client's address and port, the destination the address and port it
// connected to. An IPv4-mapped IPv6 address is written as IPv4; when both ends are then IPv4 the
// header says TCP over IPv4, otherwise TCP over IPv6 (an IPv4 end beside an IPv6 one is written
// mapped). Version 1 is one line "PROXY TCP4|TCP6 <src> <dst> <sport> <dport>\r\n" (scope ids
// are left out of IPv6 texts); version 2 is the 16-byte binary head with the PROXY command and
// the address block, no TLVs.
//
// Parsing: given the bytes seen so far from the start of the stream, the parser answers
//   NeedMore - everything seen can still begin a valid header;
//   Invalid  - it cannot (decided as early as the bytes allow, never by waiting for more);
//   Complete - a whole header of `length` bytes (length <= the bytes given); what follows it is
//              the connection's own data.
// Version 1: at most 107 bytes with its CRLF; exactly "PROXY", one space, TCP4/TCP6/UNKNOWN;
// for TCP4/TCP6 four fields separated by single spaces: addresses in their family's text form
// (IPv4 dotted quad without leading zeros), ports 0-65535 in decimal without sign, spaces or
// leading zeros; UNKNOWN may carry anything up to the line's end. A line ends at its first CR,
// which must be followed by LF; a LF without CR before it is invalid.
// Version 2: the 12-byte signature, version 2 with command LOCAL or PROXY, one of the seven
// defined family and transport bytes, a length at most kProxyV2MaxLength. LOCAL ignores the rest
// of the block. PROXY over TCP/IPv4 or TCP/IPv6 carries addresses; its length must cover them;
// TLVs after them are skipped unread. PROXY over an unspecified family, over UDP, or over UNIX
// sockets is accepted (its length must cover the addresses its family defines) and keeps the
// connection's own addresses: none of them names a TCP peer this relay could pass on, and the
// sender is within the protocol, which lets a receiver use the real endpoints in that case.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include <asio/ip/tcp.hpp>

namespace fg {

// Bytes after the 16-byte head of a version 2 header that we accept: the largest address block
// (216 bytes, UNIX sockets) plus room for the TLVs senders add in practice (server name, ALPN,
// unique id, TLS details, cloud endpoint ids: a few hundred bytes). A larger length is refused,
// which bounds what a connection may make us hold before it is authenticated.
inline constexpr size_t kProxyV2MaxLength = 2048;
inline constexpr size_t kProxyV1MaxLength = 107;
// The longest header of either version; a reader that can look at this many bytes always gets
// an answer other than NeedMore.
inline constexpr size_t kProxyHeaderMaxLength = 16 + kProxyV2MaxLength;

struct ProxyAddresses {
    asio::ip::tcp::endpoint source;       // the client
    asio::ip::tcp::endpoint destination;  // where the client connected to
    bool operator==(const ProxyAddresses&) const = default;
};

struct ProxyHeader {
    int version = 0;    // 1 or 2
    size_t length = 0;  // bytes the header takes at the start of the stream
    // Empty for LOCAL, UNKNOWN and the families without TCP addresses: the connection's own
    // addresses stand.
    std::optional<ProxyAddresses> addresses;
    bool operator==(const ProxyHeader&) const = default;
};

enum class ProxyParse { NeedMore, Invalid, Complete };

struct ProxyParseResult {
    ProxyParse state = ProxyParse::NeedMore;
    ProxyHeader header;  // set when Complete
};

ProxyParseResult parseProxyHeader(std::span<const unsigned char> seen);

std::string writeProxyV1(const ProxyAddresses& addresses);
std::string writeProxyV2(const ProxyAddresses& addresses);

}  // namespace fg
