#include "common/utf8.h"

namespace fg {

Utf8Char decodeUtf8At(std::string_view text, size_t pos) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) return {1, lead, true};

    // Sequence length and the allowed range of the second byte, which rules out overlong forms,
    // surrogates and values above U+10FFFF; later bytes are plain continuation bytes.
    size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3, code = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4, code = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return {1, 0xFFFD, false};
    }
    for (size_t k = 1; k < need; ++k) {
        if (pos + k >= text.size()) return {k, 0xFFFD, false};
        const unsigned char b = byte(pos + k);
        if (b < lo || b > hi) return {k, 0xFFFD, false};
        code = (code << 6) | (b & 0x3F);
        lo = 0x80, hi = 0xBF;
    }
    return {need, code, true};
}

std::string_view utf8Prefix(std::string_view text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = 0;
    while (end < text.size()) {
        size_t len = decodeUtf8At(text, end).len;
        if (end + len > limit) break;
        end += len;
    }
    return text.substr(0, end);
}

std::string toValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        // Copy the longest run of ASCII at once; most configuration text is nothing else.
        size_t run = pos;
        while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80) ++run;
        out.append(text.substr(pos, run - pos));
        pos = run;
        if (pos >= text.size()) break;
        Utf8Char c = decodeUtf8At(text, pos);
        if (c.valid) {
            out.append(text.substr(pos, c.len));
        } else {
            out.append(kReplacementChar);
        }
        pos += c.len;
    }
    return out;
}

}  // namespace fg
