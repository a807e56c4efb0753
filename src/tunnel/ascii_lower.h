// ASCII lower-casing of byte strings, as the TLS units compare keys and words.
#pragma once

#include <string>
#include <string_view>

namespace fg {

inline std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace fg
