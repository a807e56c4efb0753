/*
 * Trims byte strings by narrowing views into the caller's text, never copying. spaceAt tests one
 * end for a single white space character and gives its byte length: an ASCII byte first, then each
 * multi-byte UTF-8 sequence. The left and right trims repeat until spaceAt gives 0. trimChars and
 * trimRightChars instead treat CHARS as a set of single bytes.
 */
#include "common/trim.h"

#include <array>

namespace fg {

namespace {

constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

// The multi-byte white space characters in UTF-8.
constexpr std::array<std::string_view, 18> kWideSpace = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
};
constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";

// Length of the white space character that S starts with (or ends with, when AT_END), else 0.
size_t spaceAt(std::string_view s, bool atEnd) {
    if (s.empty()) return 0;
    char edge = atEnd ? s.back() : s.front();
    // Checking one byte is enough here, because ASCII bytes never occur inside a multi-byte UTF-8
    // sequence.
    if (kAsciiSpace.find(edge) != std::string_view::npos) return 1;
    auto matches = [&](std::string_view w) { return atEnd ? s.ends_with(w) : s.starts_with(w); };
    for (std::string_view w : kWideSpace) {
        if (matches(w)) return w.size();
    }
    return matches(kIdeographicSpace) ? kIdeographicSpace.size() : 0;
}

}  // namespace

std::string_view trimLeftSpace(std::string_view s) {
    while (size_t n = spaceAt(s, false)) s.remove_prefix(n);
    return s;
}

std::string_view trimRightSpace(std::string_view s) {
    while (size_t n = spaceAt(s, true)) s.remove_suffix(n);
    return s;
}

std::string_view trimSpace(std::string_view s) { return trimRightSpace(trimLeftSpace(s)); }

std::string_view trimRightChars(std::string_view s, std::string_view chars) {
    size_t end = s.find_last_not_of(chars);
    // When S is empty or made only of CHARS, find_last_not_of gives npos and the result is an
    // empty view at S's start.
    return end == std::string_view::npos ? s.substr(0, 0) : s.substr(0, end + 1);
}

std::string_view trimChars(std::string_view s, std::string_view chars) {
    s = trimRightChars(s, chars);
    size_t start = s.find_first_not_of(chars);
    return start == std::string_view::npos ? s.substr(0, 0) : s.substr(start);
}

}  // namespace fg
