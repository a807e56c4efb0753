#include "common/trim.h"

#include <array>

namespace fg {

namespace {

constexpr std::array<std::string_view, 19> kUnicodeSpaces = {
    "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82",
    "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88",
    "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf",
    "\xe2\x81\x9f", "\xe3\x80\x80",
};

bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the white space character that TEXT starts with (AT_END false) or ends with
// (AT_END true), 0 when there is none.
size_t spaceLength(std::string_view text, bool atEnd) {
    if (text.empty()) return 0;
    if (isAsciiSpace(atEnd ? text.back() : text.front())) return 1;
    auto matches = [&](std::string_view s) {
        return atEnd ? text.ends_with(s) : text.starts_with(s);
    };
    for (auto s : kUnicodeSpaces) {
        if (matches(s)) return s.size();
    }
    return 0;
}

}  // namespace

std::string trimSpace(std::string_view text) {
    while (size_t n = spaceLength(text, false)) text.remove_prefix(n);
    while (size_t n = spaceLength(text, true)) text.remove_suffix(n);
    return std::string(text);
}

std::string toLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace fg
