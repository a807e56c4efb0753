// Removing white space at both ends of a text: ASCII "\t\n\v\f\r " and the Unicode white space
// characters in their UTF-8 form (U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000). Other bytes, invalid UTF-8 included, are kept.
#pragma once

#include <string>
#include <string_view>

namespace fg {

std::string trimSpace(std::string_view text);

// TEXT with ASCII letters in lower case; other bytes unchanged.
std::string toLowerAscii(std::string_view text);

}  // namespace fg
