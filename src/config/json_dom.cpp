#include "config/json_dom.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "common/format.h"
#include "common/utf8.h"

namespace fg {

namespace {

using Json = nlohmann::ordered_json;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of the \uXXXX escape at POS, or -1 when there is none.
long unicodeEscapeAt(const std::string& text, size_t pos) {
    if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return -1;
    long v = 0;
    for (size_t i = pos + 2; i < pos + 6; ++i) {
        int d = hexDigit(text[i]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// Rewrites \u escapes of unpaired surrogate halves to \ufffd, in place and at equal length, so
// byte offsets stay those of the input. Outside strings a backslash is an error at that very
// byte anyway, so walking the escapes without tracking strings is exact.
void replaceLoneSurrogates(std::string& text) {
    size_t i = 0;
    while ((i = text.find('\\', i)) != std::string::npos) {
        long unit = unicodeEscapeAt(text, i);
        if (unit < 0) {
            i += 2;  // a two-character escape, or a malformed one the parser reports
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            long next = unicodeEscapeAt(text, i + 6);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                i += 12;
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) text.replace(i + 2, 4, "fffd");
        i += 6;
    }
}

// The character at AT for a message: 'x' for printable ASCII, U+000A for a control character,
// 'é' (U+00E9) for anything else.
std::string describeChar(std::string_view text, size_t at) {
    Utf8Char c = decodeUtf8At(text, at);
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c.code));
    if (c.code == '\'') return "\"'\"";
    if (c.code >= 0x20 && c.code < 0x7F) return "'" + std::string(1, static_cast<char>(c.code)) + "'";
    if (c.code < 0x80 || !c.valid) return code;
    return "'" + std::string(text.substr(at, c.len)) + "' (" + code + ")";
}

// Where the offending token starts, for a grammar error: the parser stops just after the token
// it did not expect. Strings and numbers come with their own text; literals do not.
size_t grammarErrorStart(std::string_view text, size_t end, const std::string& token) {
    const char last = text[end - 1];
    if (last == '"' || (last >= '0' && last <= '9')) return end - std::min(token.size(), end);
    for (std::string_view word : {"true", "false", "null"}) {
        if (end >= word.size() && text.substr(end - word.size(), word.size()) == word) {
            return end - word.size();
        }
    }
    return end - 1;
}

Error syntaxError(std::string_view text, size_t position, const std::string& token,
                  const Json::exception& ex) {
    // POSITION counts the bytes the lexer read, the offending one included (end of input
    // counts as one more).
    if (position == 0 || position > text.size()) return Error{"unexpected end of JSON input", 0};
    if (ex.id == 406) {  // a number beyond the range of a double
        size_t at = position - std::min(token.size(), position);
        return Error{formatText("number %s at byte offset %d is out of range",
                                {shortened(token), static_cast<long long>(at)}),
                     0};
    }
    // The lexer stops on the offending byte itself; the grammar stops after a whole token.
    const bool lexical = std::string_view(ex.what()).find("; last read: '") != std::string_view::npos;
    size_t at = lexical ? position - 1 : grammarErrorStart(text, position, token);
    // The lexer can stop inside a character (a text starting with U+F000..U+FFFF looks like a
    // cut-off byte order mark to it); name the whole character.
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return Error{formatText("invalid character %s at byte offset %d",
                            {describeChar(text, at), static_cast<long long>(at)}),
                 0};
}

// Builds the DOM from the parser's events (see the header for what differs from nlohmann's own
// builder). Containers under construction are kept on an explicit stack: nothing recurses.
//
// An object's members are gathered in a list of their own and moved into the object when it
// closes, into room reserved for all of them: the object's member list keeps its keys const, so
// growing it would copy every member, and a copy of a deep value recurses.
class DomBuilder {
public:
    DomBuilder(Json& root, const std::string& text) : root_(root), text_(text) {}

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(Json::number_integer_t v) { return put(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
    bool number_float(Json::number_float_t, const std::string& written) {
        return put(Json::binary(std::vector<std::uint8_t>(written.begin(), written.end())));
    }
    bool string(std::string& v) { return put(std::move(v)); }
    bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(std::string& k) {
        auto& members = stack_.back().members;
        members.emplace_back(std::move(k), nullptr);
        member_ = &members.back().second;
        return true;
    }
    bool end_object() {
        Open& top = stack_.back();
        auto& object = top.container->get_ref<Json::object_t&>();
        object.reserve(top.members.size());
        for (auto& [k, v] : top.members) {
            // Straight onto the member list: the map's own insertion would merge repeated keys.
            object.Json::object_t::Container::emplace_back(std::move(k), std::move(v));
        }
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() {
        stack_.pop_back();
        return true;
    }

    bool parse_error(std::size_t position, const std::string& token, const Json::exception& ex) {
        error_ = syntaxError(text_, position, token, ex);
        return false;
    }

    const Status& error() const { return error_; }

private:
    struct Open {
        Json* container;                                    // the array or object being filled
        std::vector<std::pair<std::string, Json>> members;  // an object's members so far
    };

    Json* put(Json v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Json& top = *stack_.back().container;
        if (top.is_array()) {
            auto& items = top.get_ref<Json::array_t&>();
            items.push_back(std::move(v));
            return &items.back();
        }
        *member_ = std::move(v);
        return member_;
    }
    bool open(Json container) {
        if (stack_.size() >= kMaxJsonDepth) {
            error_ = Error{formatText("JSON nesting deeper than %d levels",
                                      {static_cast<long long>(kMaxJsonDepth)}),
                           0};
            return false;
        }
        Json* placed = put(std::move(container));
        stack_.push_back(Open{placed, {}});
        return true;
    }

    Json& root_;
    const std::string& text_;
    std::vector<Open> stack_;
    Json* member_ = nullptr;  // where the value after the last key goes
    Status error_;
};

}  // namespace

std::string shortened(std::string_view text) {
    std::string_view head = utf8Prefix(text, kQuoteLimit);
    return head.size() < text.size() ? std::string(head) + "..." : std::string(head);
}

Result<Json> parseJsonDom(std::string text) {
    replaceLoneSurrogates(text);
    Json root;
    try {
        DomBuilder builder(root, text);
        bool ok = Json::sax_parse(text, &builder);
        if (builder.error()) return std::unexpected(*builder.error());
        if (!ok) return std::unexpected(Error{"cannot parse JSON", 0});
    } catch (const std::exception& e) {
        return std::unexpected(Error{std::string("cannot parse JSON: ") + e.what(), 0});
    }
    return root;
}

}  // namespace fg
