/*
 * Renders the configuration JSON one line at a time: render classifies each line, and Painter
 * appends the pieces, either wrapped in SGR escapes or as bare text in mono mode. A line is
 * tested, in order, as a continued array item, a comment, a lone bracket, a closing bracket with a
 * comma, and a "key: value" pair. What remains after a key, or else the whole line, goes to
 * paintValue, which picks a colour from the literal's form. Only the array-item flag and the value
 * column carry over from line to line.
 */
#include "display/json_color.h"

#include <vector>

#include "display/white_space.h"
#include "display/wrap.h"

namespace fg {

namespace {

constexpr std::string_view kEsc = "\x1b[";
constexpr std::string_view kReset = "\x1b[0m";

constexpr std::string_view kComment = "37";
constexpr std::string_view kBracket = "35;1";
constexpr std::string_view kPunct = "31;1";
constexpr std::string_view kBool = "32";
constexpr std::string_view kNull = "38;5;209";
constexpr std::string_view kString = "38;5;33";
constexpr std::string_view kOther = "38;5;205";
constexpr std::string_view kDefaultKey = "34";

// Writes the pieces of the output; in mono mode a span is its text alone.
class Painter {
public:
    // KEY_COLOUR is kept as a view, so the caller's text must outlive the painter; an empty one
    // selects the default parameters "34".
    Painter(bool mono, std::string_view keyColour)
        : mono_(mono), keyColour_(keyColour.empty() ? kDefaultKey : keyColour) {}

    void span(std::string_view params, std::string_view text) {
        if (mono_) {
            out_ += text;
            return;
        }
        out_ += kEsc;
        out_ += params;
        out_ += 'm';
        out_ += text;
        out_ += kReset;
    }

    void newline() { out_ += '\n'; }

    // The key part and its ": " separator, with no reset between them.
    void key(std::string_view keyPart) {
        if (mono_) {
            out_ += keyPart;
            out_ += ": ";
            return;
        }
        out_ += kEsc;
        out_ += keyColour_;
        out_ += 'm';
        out_ += keyPart;
        out_ += kEsc;
        out_ += kPunct;
        // The ": " takes the punctuation colour, and one reset closes both the key and the
        // separator.
        out_ += "m: ";
        out_ += kReset;
    }

    // A "]," or "}," line: the bracket part and the comma in their colours, or the line whole.
    void closingWithComma(std::string_view line) {
        if (mono_) {
            out_ += line;
        } else {
            out_ += kEsc;
            out_ += kBracket;
            out_ += 'm';
            // The line's last byte is taken as the comma and painted apart from the bracket.
            out_ += line.substr(0, line.size() - 1);
            out_ += kEsc;
            out_ += kPunct;
            out_ += "m,";
            out_ += kReset;
        }
        newline();
    }

    std::string take() { return std::move(out_); }

private:
    bool mono_;
    std::string_view keyColour_;
    std::string out_;
};

bool isComment(std::string_view trimmed) {
    return trimmed.starts_with("//") || trimmed.starts_with("#");
}

bool isLoneBracket(std::string_view trimmed) {
    return trimmed == "{" || trimmed == "}" || trimmed == "[" || trimmed == "]";
}

// The pieces of VALUE between its escaped newlines (backslash, "n"), the pairs left out.
std::vector<std::string_view> splitEscapedNewlines(std::string_view value) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
        size_t at = value.find("\\n", start);
        if (at == std::string_view::npos) break;
        pieces.push_back(value.substr(start, at - start));
        start = at + 2;
    }
    pieces.push_back(value.substr(start));
    return pieces;
}

// A string holding escaped newlines, one piece a line, later pieces under its first character.
void paintMultiLineString(Painter& p, std::string_view line, std::string_view value) {
    const std::vector<std::string_view> pieces = splitEscapedNewlines(value);
    // The indent is the value's column plus one, so later pieces start under the first character
    // after the opening quote; a value starting at column 9 gives ten blanks.
    const std::string indent(line.find(trimWhiteSpace(value)) + 1, ' ');
    for (size_t i = 0; i < pieces.size(); ++i) {
        std::string shown = i == 0 ? std::string() : indent;
        // Each piece gets the three escapes decoded but is not wrapped.
        shown += decodeEscapeText(pieces[i]);
        p.span(kString, shown);
        if (i + 1 < pieces.size()) p.newline();
    }
}

void paintValue(Painter& p, std::string_view line, std::string_view value, long long column,
                int width) {
    if (value == "true" || value == "false") {
        p.span(kBool, value);
    } else if (value == "null") {
        p.span(kNull, value);
    } else if (trimBlanks(value).starts_with('"')) {
        if (value.find("\\n") == std::string_view::npos)
            p.span(kString, multiLines(decodeEscapeText(value), column, width, ""));
        else
            paintMultiLineString(p, line, value);
    } else if (value == "[]" || value == "{}" || trimWhiteSpace(value) == "{") {
        p.span(kBracket, value);
    } else {
        p.span(kOther, value);
    }
}

std::string render(std::string_view text, bool mono, std::string_view keyColour, int width) {
    Painter p(mono, keyColour);
    bool arrayItem = false;
    long long column = 0;
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\n', start);
        const std::string_view line = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);

        std::string_view value = line;
        bool hasValue = true;
        // Inside an array opened by a key line, each line is painted whole as a value, and the
        // array continues while lines end with ",". The first line without one is still painted as
        // the last item, and the closing bracket line after it is tested normally.
        if (arrayItem) {
            arrayItem = value.ends_with(',');
        } else {
            const std::string_view trimmed = trimBlanks(line);
            if (isComment(trimmed)) {
                p.span(kComment, line);
                p.newline();
                hasValue = false;
            } else if (isLoneBracket(trimmed)) {
                p.span(kBracket, line);
                p.newline();
                hasValue = false;
            } else if (trimmed == "]," || trimmed == "},") {
                p.closingWithComma(line);
                hasValue = false;
            } else if (size_t sep = line.find(": "); sep != std::string_view::npos) {
                p.key(line.substr(0, sep));
                // The value column, which is also reused for the items of an array that follows,
                // is the separator's position plus two.
                column = static_cast<long long>(sep) + 2;
                value = line.substr(sep + 2);
                if (value == "{" || value == "[") {
                    p.span(kBracket, value);
                    p.newline();
                    // Only "[" starts item mode; a "{" leaves its members to be split as key
                    // lines.
                    arrayItem = value == "[";
                    hasValue = false;
                }
            }
        }
        if (hasValue) {
            std::string_view suffix;
            // A trailing comma is split off so that it gets the punctuation colour.
            if (value.ends_with(',')) {
                value.remove_suffix(1);
                suffix = ",";
            }
            paintValue(p, line, value, column, width);
            p.span(kPunct, suffix);
            p.newline();
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (!mono) p.newline();
    return p.take();
}

}  // namespace

std::string colorJson(std::string_view text, std::string_view keyColour, int width) {
    return render(text, false, keyColour, width);
}

std::string plainJson(std::string_view text, int width) { return render(text, true, "", width); }

}  // namespace fg
