// Trimming for the configuration display. A blank is the space character alone; white space is
// every character with the Unicode White_Space property (tab, line feed, vertical tab, form feed,
// carriage return, space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000), matched in its UTF-8 form. Results are views into the argument.
#pragma once

#include <string_view>

namespace fg {

// TEXT without its leading and trailing blanks; tabs and other white space stay.
std::string_view trimBlanks(std::string_view text);

// TEXT without its leading and trailing white space.
std::string_view trimWhiteSpace(std::string_view text);

}  // namespace fg
