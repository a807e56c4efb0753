// printf-like formatting of the program's own formats: "%s" (text), "%d" (signed decimal),
// "%v" (plain text form of either), "%c" (one byte from an integer) and "%%". Arguments are
// taken in order; a missing argument prints as "%!s(MISSING)"-style "(MISSING)" text, an extra
// one is ignored. Error texts are never passed through here as formats.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace fg {

struct FmtArg {
    bool isInt = false;
    std::string text;
    long long number = 0;

    FmtArg(std::string_view s) : text(s) {}
    FmtArg(const std::string& s) : text(s) {}
    FmtArg(const char* s) : text(s ? s : "") {}
    FmtArg(int v) : isInt(true), number(v) {}
    FmtArg(long v) : isInt(true), number(v) {}
    FmtArg(long long v) : isInt(true), number(v) {}
    FmtArg(unsigned v) : isInt(true), number(v) {}
    FmtArg(unsigned long v) : isInt(true), number(static_cast<long long>(v)) {}
};

std::string formatText(std::string_view format, const std::vector<FmtArg>& args);

// Writes all of TEXT to descriptor FD with one write(2) where the system allows; retries short
// writes and EINTR, ignores every other failure.
void writeAll(int fd, std::string_view text);

}  // namespace fg
