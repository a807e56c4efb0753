// Fuzz target for the PROXY header parser: arbitrary bytes as the start of a connection. Checks
// what the reader over a socket relies on: a complete header never claims more bytes than it was
// given and parses the same from exactly its own bytes, shorter prefixes of it need more, an
// invalid start stays invalid whatever follows, and any addresses it carries survive being
// written again in either version.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "tunnel/proxy_header.h"

namespace {

using fg::ProxyParse;

fg::ProxyParseResult parse(const uint8_t* data, size_t size) {
    return fg::parseProxyHeader(std::span<const unsigned char>(data, size));
}

fg::ProxyParseResult parse(const std::string& bytes) {
    return parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void check(bool holds) {
    if (!holds) std::abort();
}

asio::ip::tcp::endpoint unmapped(const asio::ip::tcp::endpoint& e) {
    asio::ip::address a = e.address();
    if (a.is_v6() && a.to_v6().is_v4_mapped()) {
        a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    }
    return {a, e.port()};
}

void checkRewrite(const fg::ProxyAddresses& got, const std::string& written) {
    fg::ProxyParseResult again = parse(written);
    check(again.state == ProxyParse::Complete && again.header.length == written.size());
    check(again.header.addresses.has_value());
    check(unmapped(again.header.addresses->source) == unmapped(got.source));
    check(unmapped(again.header.addresses->destination) == unmapped(got.destination));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fg::ProxyParseResult got = parse(data, size);
    switch (got.state) {
    case ProxyParse::Complete: {
        const fg::ProxyHeader& h = got.header;
        check(h.length > 0 && h.length <= size && h.length <= fg::kProxyHeaderMaxLength);
        check(h.version == 2 || h.length <= fg::kProxyV1MaxLength);
        fg::ProxyParseResult exact = parse(data, h.length);
        check(exact.state == ProxyParse::Complete && exact.header == h);
        check(parse(data, h.length - 1).state == ProxyParse::NeedMore);
        if (h.addresses) {
            checkRewrite(*h.addresses, fg::writeProxyV1(*h.addresses));
            checkRewrite(*h.addresses, fg::writeProxyV2(*h.addresses));
        }
        break;
    }
    case ProxyParse::Invalid: {
        std::string longer(reinterpret_cast<const char*>(data), size);
        longer += "\r\n\r\n";
        check(parse(longer).state == ProxyParse::Invalid);
        break;
    }
    case ProxyParse::NeedMore:
        check(size < fg::kProxyHeaderMaxLength);
        check(parse(data, size / 2).state == ProxyParse::NeedMore);
        break;
    }
    return 0;
}
