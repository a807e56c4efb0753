#include "display/wrap.h"

#include <algorithm>
#include <array>
#include <utility>

namespace fg {

std::string decodeEscapeText(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, char>, 3> kEscapes = {{
        {"\\u0026", '&'},
        {"\\u003c", '<'},
        {"\\u003e", '>'},
    }};
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        bool replaced = false;
        if (text[i] == '\\') {
            for (const auto& [escape, ch] : kEscapes) {
                if (text.substr(i).starts_with(escape)) {
                    out += ch;
                    i += escape.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

std::string multiLines(std::string_view text, long long column, long long width,
                       std::string_view suffix) {
    if (width == 0) return std::string(text);
    // Arguments far outside what the display passes must not overflow the limits below.
    constexpr long long kBound = 1LL << 40;
    if (column < -kBound || column > kBound || width < -kBound || width > kBound)
        return std::string(text);
    const long long half = width / 2;
    // Later lines indent to the starting column but never past half the width. Width 120 with
    // column 10 gives limits 108 and 107 and 11 blanks, while column 100 gives 18 and 57 and 61
    // blanks.
    const long long indent = column <= half ? column : half;
    const long long firstLimit = width - column - 2;
    const long long nextLimit = width - indent - 3;
    if (firstLimit < 0 || nextLimit <= 0) return std::string(text);

    const size_t blanks = static_cast<size_t>(std::max(indent + 1, 0LL));
    std::string breakMark = " ";
    breakMark += suffix;
    breakMark += '\n';

    std::string out;
    out.reserve(text.size() + text.size() / 8 + 16);
    bool firstPiece = true;
    size_t start = 0;
    while (true) {
        const size_t newline = text.find('\n', start);
        const bool lastPart = newline == std::string_view::npos;
        std::string part(text.substr(start, lastPart ? std::string_view::npos : newline - start));
        // An embedded newline is put back as the two-character escape, and a break mark then ends
        // the line.
        if (!lastPart) part += "\\n";

        std::string_view current = part;
        while (true) {
            const long long limit = firstPiece ? firstLimit : nextLimit;
            const size_t take = static_cast<size_t>(
                std::min<long long>(static_cast<long long>(current.size()), limit));
            // Every chunk except the text's first is indented, including the chunks that begin
            // after an embedded newline.
            if (!firstPiece) out.append(blanks, ' ');
            firstPiece = false;
            out += current.substr(0, take);
            current.remove_prefix(take);
            if (current.empty()) break;
            out += breakMark;
        }
        if (lastPart) break;
        out += breakMark;
        start = newline + 1;
    }
    return out;
}

}  // namespace fg
