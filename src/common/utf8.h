// UTF-8 checking. A byte sequence that is not valid UTF-8 (stray continuation bytes, overlong
// forms, surrogates, code points above U+10FFFF, cut-off sequences) stands for one U+FFFD per
// maximal invalid part: the longest start of a well-formed sequence, or else one byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fg {

inline constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";  // U+FFFD

struct Utf8Char {
    size_t len = 0;       // bytes taken from the text (at least 1)
    char32_t code = 0;    // the code point, U+FFFD when invalid
    bool valid = false;   // false: the LEN bytes are one invalid part
};

// The character that starts at byte POS (< text.size()).
Utf8Char decodeUtf8At(std::string_view text, size_t pos);

// The longest start of TEXT of at most LIMIT bytes that ends at a character boundary.
std::string_view utf8Prefix(std::string_view text, size_t limit);

// TEXT with every invalid part replaced by U+FFFD.
std::string toValidUtf8(std::string_view text);

}  // namespace fg
