// The pass phrase prompt: writes PROMPT to OUTFD, reads one line from standard input with
// terminal echo switched off (by running "/bin/stty -echo" and "/bin/stty echo" on standard input
// when it is a character device), and always ends by writing "\n" to OUTFD. The line is given
// with white space removed at both ends. Input that the reader took in beyond the first line is
// not kept. Runs in the main flow only, before any tunnel starts.
#pragma once

#include <string>

#include "common/error.h"

namespace fg {

struct PasswordResult {
    std::string text;  // what was read, trimmed (the text so far when the input ended early)
    Status error;      // "EOF" when the input ended before "\n"; when set, callers ignore TEXT
};

PasswordResult getPassword(const std::string& prompt, int outFd);

}  // namespace fg
