// The configuration preprocessor: whole-line comments ("#", "//"), include lines ("%path"),
// and continuation blocks (" \" line ends) become one line of plain JSON, while a line check
// reports misplaced JSON punctuation with its line number and file.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace fg {

// TEXT is the whole text of the file read from PATH. On error the result is the error alone.
Result<std::string> preprocessJson(std::string_view text, const std::string& path);

// Checks LINE (number LINENO of file PATH) against the plain JSON accumulated before it.
Status checkJsonError(std::string_view before, std::string_view line, const std::string& path,
                      int lineNo);

}  // namespace fg
