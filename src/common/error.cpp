/*
 * Turns errno values into message text, lowering only the first letter of strerror's text, so "No
 * such file or directory" reads "no such file or directory".
 */
#include "common/error.h"

#include "common/ascii_case.h"

#include <cstring>

namespace fg {

std::string errnoText(int errnum) {
    std::string s = std::strerror(errnum);
    if (!s.empty()) s[0] = asciiLower(s[0]);
    return s;
}

Error sysError(const std::string& op, const std::string& path, int errnum) {
    return Error{op + " " + path + ": " + errnoText(errnum), errnum};
}

}  // namespace fg
