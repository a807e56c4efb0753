// Splitting a fuzz input into fields: the parts between NUL bytes, so seed files stay readable
// text ("cert\0key\0pass"). Missing parts are empty; the last part keeps any further NUL bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace fg::fuzz {

inline std::vector<std::string_view> splitInput(const uint8_t* data, size_t size, size_t parts) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> out;
    while (out.size() + 1 < parts) {
        size_t nul = rest.find('\0');
        if (nul == std::string_view::npos) break;
        out.push_back(rest.substr(0, nul));
        rest.remove_prefix(nul + 1);
    }
    out.push_back(rest);
    out.resize(parts);
    return out;
}

// A small number from a text field (decimal digits, at most four counted), for widths and columns.
inline int smallNumber(std::string_view text) {
    int n = 0;
    for (size_t i = 0; i < text.size() && i < 4 && text[i] >= '0' && text[i] <= '9'; ++i) {
        n = n * 10 + (text[i] - '0');
    }
    return n;
}

}  // namespace fg::fuzz
