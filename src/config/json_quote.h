// JSON string quoting. Appends TEXT as a quoted JSON string: '"' and '\' escaped, control
// characters (below U+0020, and DEL) as \b \f \n \r \t or \u00XX, U+2028 and U+2029 as \u2028 and
// \u2029, and invalid UTF-8 as U+FFFD (see common/utf8.h). HTML-safe quoting also writes "<", ">"
// and "&" as \u003c, \u003e and \u0026. Every other character is copied as it is.
#pragma once

#include <string>
#include <string_view>

namespace fg {

enum class Quoting { Plain, HtmlSafe };

void appendJsonString(std::string& out, std::string_view text, Quoting quoting);

// TEXT (valid UTF-8) quoted plainly for a message, cut after LIMIT bytes at a character boundary;
// "..." after the closing quote marks a cut.
std::string quotedForMessage(std::string_view text, size_t limit);

}  // namespace fg
