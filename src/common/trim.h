// Trimming of byte strings. "White space" is ASCII white space (space, \t, \n, \v, \f, \r) and
// the Unicode white space characters U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000 in UTF-8; any other byte sequence is kept as it is.
#pragma once

#include <string_view>

namespace fg {

std::string_view trimSpace(std::string_view s);
std::string_view trimLeftSpace(std::string_view s);
std::string_view trimRightSpace(std::string_view s);

// Removes every byte that occurs in CHARS from both ends, or from the right end only.
std::string_view trimChars(std::string_view s, std::string_view chars);
std::string_view trimRightChars(std::string_view s, std::string_view chars);

}  // namespace fg
