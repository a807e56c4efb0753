// JSON text to a DOM (nlohmann::ordered_json) for the configuration reader. The text must be valid
// UTF-8 already. Beyond plain JSON parsing:
//  - a \u escape of a lone surrogate half reads as U+FFFD, as invalid UTF-8 bytes do;
//  - object members stay in document order, repeated keys included, so the last one can win;
//  - a number that is no 64-bit integer (fraction, exponent, or too many digits) is kept as the
//    text it was written as, in the DOM's binary slot (which JSON text never fills otherwise):
//    every such number is a wrong value for our records, and the message quotes it as written;
//  - nesting deeper than kMaxJsonDepth is an error, so no input can exhaust memory or stack
//    through depth;
//  - malformed JSON gives a message naming the offending character and its byte offset.
// Never throws.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace fg {

inline constexpr size_t kMaxJsonDepth = 10000;

// Values quoted in messages are cut after this many bytes.
inline constexpr size_t kQuoteLimit = 40;

// TEXT (valid UTF-8) as quoted in a message: cut to kQuoteLimit bytes, "..." marking a cut.
std::string shortened(std::string_view text);

Result<nlohmann::ordered_json> parseJsonDom(std::string text);

}  // namespace fg
