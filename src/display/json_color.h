// Terminal rendering of the indented JSON of the configuration display. Neither function parses
// JSON: each walks the text line by line ("\n" separates lines; a final "\n" leaves a last, empty
// line) and classifies every line by textual tests in a fixed order, carrying only an array-item
// flag and a value column from line to line. String values go through decodeEscapeText and
// multiLines with WIDTH (0 turns wrapping off).
#pragma once

#include <string>
#include <string_view>

namespace fg {

// Coloured with ANSI SGR spans; KEY_COLOUR holds the SGR parameters for keys ("" selects "34").
// The result ends with one extra "\n" after the last line.
std::string colorJson(std::string_view text, std::string_view keyColour, int width);

// The same walk without escape sequences; a "]," or "}," line is written whole, and nothing
// follows the last line's "\n".
std::string plainJson(std::string_view text, int width);

}  // namespace fg
