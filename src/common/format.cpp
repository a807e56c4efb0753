/*
 * Expands the program's % formats in one pass over the format, taking arguments in order, and
 * writes text to a descriptor in a retry loop.
 */
#include "common/format.h"

#include <cerrno>
#include <unistd.h>

namespace fg {

std::string formatText(std::string_view format, const std::vector<FmtArg>& args) {
    std::string out;
    out.reserve(format.size() + 32);
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        // A '%' as the last byte is copied as it is.
        if (c != '%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        char verb = format[++i];
        if (verb == '%') {
            out += '%';
            continue;
        }
        // Any other verb is echoed with its '%' and takes no argument: "%x" stays "%x".
        if (verb != 's' && verb != 'd' && verb != 'v' && verb != 'c') {
            out += '%';
            out += verb;
            continue;
        }
        if (next >= args.size()) {
            out += "%!";
            out += verb;
            out += "(MISSING)";
            continue;
        }
        const FmtArg& a = args[next++];
        switch (verb) {
            case 'c':
                // An integer gives the byte with that value (65 gives 'A'); text gives its first
                // byte, or a NUL byte when it is empty.
                out += static_cast<char>(a.isInt ? a.number : (a.text.empty() ? 0 : a.text[0]));
                break;
            case 'd':
                out += a.isInt ? std::to_string(a.number) : a.text;
                break;
            default:
                out += a.isInt ? std::to_string(a.number) : a.text;
                break;
        }
    }
    return out;
}

void writeAll(int fd, std::string_view text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace fg
