#include "config/json_quote.h"

#include "common/utf8.h"

namespace fg {

namespace {

void appendUnicodeEscape(std::string& out, unsigned code) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
}

// The escape for an ASCII byte, or nullptr when it is copied as it is.
const char* shortEscape(unsigned char c) {
    switch (c) {
        case '"': return "\\\"";
        case '\\': return "\\\\";
        case '\b': return "\\b";
        case '\f': return "\\f";
        case '\n': return "\\n";
        case '\r': return "\\r";
        case '\t': return "\\t";
        default: return nullptr;
    }
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text, Quoting quoting) {
    const bool html = quoting == Quoting::HtmlSafe;
    const auto plain = [html](unsigned char c) {
        return c >= 0x20 && c < 0x7F && c != '"' && c != '\\' &&
               !(html && (c == '<' || c == '>' || c == '&'));
    };
    // This reserves room for the unescaped bytes plus the two quotes; escapes only make the result
    // longer.
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    size_t pos = 0;
    while (pos < text.size()) {
        size_t run = pos;
        while (run < text.size() && plain(static_cast<unsigned char>(text[run]))) ++run;
        out.append(text.substr(pos, run - pos));
        pos = run;
        if (pos >= text.size()) break;

        const unsigned char c = static_cast<unsigned char>(text[pos]);
        if (c >= 0x80) {
            Utf8Char u = decodeUtf8At(text, pos);
            // An invalid part of u.len bytes becomes one U+FFFD, and pos then skips the whole
            // part.
            if (!u.valid) {
                out += kReplacementChar;
            } else if (u.code == 0x2028 || u.code == 0x2029) {
                appendUnicodeEscape(out, u.code);
            } else {
                out.append(text.substr(pos, u.len));
            }
            pos += u.len;
        } else if (const char* esc = shortEscape(c)) {
            out += esc;
            ++pos;
        } else {  // other control characters, and "<", ">", "&" when HTML-safe
            appendUnicodeEscape(out, c);
            ++pos;
        }
    }
    out += '"';
}

std::string quotedForMessage(std::string_view text, size_t limit) {
    std::string_view head = utf8Prefix(text, limit);
    std::string out;
    appendJsonString(out, head, Quoting::Plain);
    return head.size() < text.size() ? out + "..." : out;
}

}  // namespace fg
