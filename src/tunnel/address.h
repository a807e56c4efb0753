// Address texts of tunnels: joining a host and a port into "host:port" (brackets around a host
// that holds a ":"), and splitting such a text back into a host and a checked port number.
//   joinAddress("::1", 8443)      -> "[::1]:8443"
//   joinAddress("", 8080)         -> ":8080"      (every local address when listening)
//   splitHostPort("[[::1]]:8443") -> error         (the host may not hold brackets)
//   splitHostPort("a:70000")      -> error "invalid port" (never a truncated port)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace fg {

std::string joinAddress(std::string_view host, int32_t port);

struct HostPort {
    std::string host;  // without brackets; empty for "every local address" / "this host"
    uint16_t port = 0;
};

// Splits "host:port" or "[host]:port". The error text names the address and the fault, e.g.
// "address 1.2.3.4:99999: invalid port".
Result<HostPort> splitHostPort(std::string_view address);

}  // namespace fg
