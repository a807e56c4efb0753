// String values of the configuration display: turning the JSON writer's HTML-safe escapes back
// into characters, and breaking a long value over several terminal lines. Pure functions; every
// length, column, limit and cut point counts bytes (a cut may split a UTF-8 character or a JSON
// escape).
#pragma once

#include <string>
#include <string_view>

namespace fg {

// TEXT with every "\u0026", "\u003c" and "\u003e" replaced by "&", "<" and ">", in one scan from
// the left; replaced text is not scanned again and every other escape stays.
std::string decodeEscapeText(std::string_view text);

// TEXT, which starts at byte COLUMN of its first line, broken so that no line holds more than
// WIDTH - 2 bytes before its break mark (a blank, SUFFIX and "\n"):
//   indent          = COLUMN when COLUMN <= WIDTH / 2, else WIDTH / 2
//   first line      = at most WIDTH - COLUMN - 2 bytes, no indentation
//   later lines     = indent + 1 blanks, then at most WIDTH - indent - 3 bytes
// Every newline byte ends a part; each part but the last gets "\n" (backslash, "n") appended and
// a break mark after it. WIDTH 0 turns wrapping off, and so do limits that leave no room (a
// negative first-line limit, a later-line limit of 0 or less): TEXT comes back unchanged.
std::string multiLines(std::string_view text, long long column, long long width,
                       std::string_view suffix);

}  // namespace fg
