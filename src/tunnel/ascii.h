// Byte-wise text helpers of the TLS units: ASCII white space trimming and lower-casing.
#pragma once

#include <string>
#include <string_view>

namespace fg {

inline std::string_view trimSpace(std::string_view s) {
    constexpr std::string_view space = " \t\n\v\f\r";
    size_t first = s.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

inline std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace fg
