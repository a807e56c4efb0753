// Error values for network operations, in one shape: "<op> tcp <address>: <stage>: <reason>",
// e.g. "dial tcp 127.0.0.1:9: connect: connection refused" or
// "listen tcp :8080: bind: address already in use". Reasons are the system's texts, lower case.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "common/error.h"

namespace fg {

// The reason text of an error code ("connection refused", "host not found (authoritative)").
std::string reasonText(const std::error_code& ec);

// STAGE may be empty ("dial tcp a:1: i/o timeout").
Error netError(std::string_view op, std::string_view address, std::string_view stage,
               std::string_view reason, int errnum = 0);
Error netError(std::string_view op, std::string_view address, std::string_view stage,
               const std::error_code& ec);

}  // namespace fg
