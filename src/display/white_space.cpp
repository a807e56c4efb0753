#include "display/white_space.h"

#include <array>

namespace fg {

namespace {

// UTF-8 forms of the white space characters beyond ASCII.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81",
    "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86",
    "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8",
    "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80",
};

bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the white space character that TEXT starts with (AT_END false) or ends with
// (AT_END true); 0 when there is none.
size_t spaceLength(std::string_view text, bool atEnd) {
    if (text.empty()) return 0;
    if (isAsciiSpace(atEnd ? text.back() : text.front())) return 1;
    auto matches = [&](std::string_view w) {
        return atEnd ? text.ends_with(w) : text.starts_with(w);
    };
    for (std::string_view w : kWideSpaces)
        if (matches(w)) return w.size();
    return 0;
}

}  // namespace

std::string_view trimBlanks(std::string_view text) {
    size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return text.substr(text.size());
    size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

std::string_view trimWhiteSpace(std::string_view text) {
    while (size_t n = spaceLength(text, false)) text.remove_prefix(n);
    while (size_t n = spaceLength(text, true)) text.remove_suffix(n);
    return text;
}

}  // namespace fg
