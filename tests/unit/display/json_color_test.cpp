/*
 * Compares colorJson and plainJson against fixed outputs for the indented JSON layout the program
 * displays. colorJson wraps each part of a line in SGR escape sequences: keys, separators,
 * brackets, string values, other values and comments. It tracks whether an array is open so item
 * lines are coloured as values, splits string values at escaped newlines, wraps long values, and
 * ends with one extra empty line. plainJson gives the same layout with no escapes, so stripping
 * the escapes from colorJson, minus that final newline, must give plainJson's output.
 */
#include "display/json_color.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fg {
namespace {

std::string blanks(size_t n) { return std::string(n, ' '); }

// TEXT without its escape sequences (ESC "[" ... "m").
std::string stripSgr(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b') {
            // An ESC with no later 'm' drops the rest of the text, so a cut sequence cannot leak
            // into the comparison.
            i = text.find('m', i);
            if (i == std::string::npos) break;
            continue;
        }
        out += text[i];
    }
    return out;
}

struct LineCase {
    std::string in, colour;
};

// A whole display in the indented layout: one line of input against what it adds to the output.
const std::vector<LineCase> kDisplay = {
    {"{", "\x1b[35;1m{\x1b[0m\n"},
    {"    \"user\": \"nobody\",",
     "\x1b[34m    \"user\"\x1b[31;1m: \x1b[0m\x1b[38;5;33m\"nobody\"\x1b[0m\x1b[31;1m,\x1b[0m\n"},
    {"    \"tunnels\": [", "\x1b[34m    \"tunnels\"\x1b[31;1m: \x1b[0m\x1b[35;1m[\x1b[0m\n"},
    {"        {", "\x1b[35;1m        {\x1b[0m\x1b[31;1m\x1b[0m\n"},
    {"            \"listen\": {",
     "\x1b[34m            \"listen\"\x1b[31;1m: \x1b[0m\x1b[35;1m{\x1b[0m\n"},
    {"                \"port\": 443,",
     "\x1b[34m                \"port\"\x1b[31;1m: "
     "\x1b[0m\x1b[38;5;205m443\x1b[0m\x1b[31;1m,\x1b[0m\n"},
    {"                \"certs\": [],",
     "\x1b[34m                \"certs\"\x1b[31;1m: \x1b[0m\x1b[35;1m[]\x1b[0m\x1b[31;1m,\x1b[0m\n"},
    {"                \"ca\": [",
     "\x1b[34m                \"ca\"\x1b[31;1m: \x1b[0m\x1b[35;1m[\x1b[0m\n"},
    {"                    \"a.pem\",",
     "\x1b[38;5;33m                    \"a.pem\"\x1b[0m\x1b[31;1m,\x1b[0m\n"},
    {"                    \"b.pem\"",
     "\x1b[38;5;33m                    \"b.pem\"\x1b[0m\x1b[31;1m\x1b[0m\n"},
    {"                ],", "\x1b[35;1m                ]\x1b[31;1m,\x1b[0m\n"},
    {"                \"custom\": \"x\\u0026y\"",
     "\x1b[34m                \"custom\"\x1b[31;1m: "
     "\x1b[0m\x1b[38;5;33m\"x&y\"\x1b[0m\x1b[31;1m\x1b[0m\n"},
    {"            },", "\x1b[35;1m            }\x1b[31;1m,\x1b[0m\n"},
    {"            \"connect\": {",
     "\x1b[34m            \"connect\"\x1b[31;1m: \x1b[0m\x1b[35;1m{\x1b[0m\n"},
    {"                \"tls\": false",
     "\x1b[34m                \"tls\"\x1b[31;1m: \x1b[0m\x1b[32mfalse\x1b[0m\x1b[31;1m\x1b[0m\n"},
    {"            }", "\x1b[35;1m            }\x1b[0m\n"},
    {"        }", "\x1b[35;1m        }\x1b[0m\n"},
    {"    ]", "\x1b[35;1m    ]\x1b[0m\n"},
    {"}", "\x1b[35;1m}\x1b[0m\n"},
};

std::string joinInput(const std::vector<LineCase>& lines) {
    std::string text;
    // Lines are joined with single newlines and no trailing one, so the input has no empty last
    // line.
    for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i].in;
    return text;
}

TEST(ColorJson, WholeDisplayLineByLine) {
    std::string want;
    for (const LineCase& l : kDisplay) want += l.colour;
    // colorJson ends every line with a newline and adds one more at the end of the output.
    EXPECT_EQ(colorJson(joinInput(kDisplay), "", 120), want + "\n");
}

TEST(PlainJson, WholeDisplayIsTheInputWithEscapesDecoded) {
    std::string want;
    for (const LineCase& l : kDisplay)
        want +=
            (l.in.find("\\u0026") == std::string::npos ? l.in
                                                       : "                \"custom\": \"x&y\"") +
            "\n";
    EXPECT_EQ(plainJson(joinInput(kDisplay), 120), want);
}

struct TextCase {
    const char* name;
    std::string in;
    std::string colour;  // colorJson(in, "", 120) without its final "\n"
    std::string plain;   // plainJson(in, 120)
};

// An empty line is coloured as an empty other value followed by an empty end mark.
const std::string kEmptyValue = "\x1b[38;5;205m\x1b[0m\x1b[31;1m\x1b[0m\n";
const std::string kKey = "\x1b[34m";
const std::string kSep = "\x1b[31;1m: \x1b[0m";
// kEnd is the separator colour with no text, written after a value or item without a comma; kComma
// carries the comma.
const std::string kEnd = "\x1b[31;1m\x1b[0m\n";
const std::string kComma = "\x1b[31;1m,\x1b[0m\n";

std::string span(const std::string& params, const std::string& text) {
    return "\x1b[" + params + "m" + text + "\x1b[0m";
}

TEST(ColorJson, LineRulesAndArrayItemFlag) {
    // value104 is 104 bytes. After a 24-blank indent and the 6-byte key plus ": ", it starts at
    // column 32, so at width 120 the first line holds 118 - 32 = 86 bytes and the other 18 follow
    // after 33 blanks.
    const std::string value104 = "\"" + std::string(102, 'v') + "\"";
    // As an array item under the key line "ca": the column is 6, so the first line holds 118 - 6 =
    // 112 bytes, which are the 8 blanks of indentation plus 104 of the value; the remaining 46
    // follow after 7 blanks.
    const std::string value150 = "\"" + std::string(148, 'w') + "\"";
    // A line ending in an opening bracket after a key turns the item flag on. While it is on, each
    // line is an item coloured whole: strings in the string colour, other scalars and comments in
    // the other-value colour, brackets in the bracket colour. An item ending in a comma keeps the
    // flag on, one without a comma turns it off, and an object opening as the first item ends it
    // too; "[]", "{}" and an object opened on a key line never turn it on.
    const std::vector<TextCase> cases = {
        {"empty input is one empty line", "", kEmptyValue, "\n"},
        {"empty line inside a text", "{\n\n}",
         span("35;1", "{") + "\n" + kEmptyValue + span("35;1", "}") + "\n", "{\n\n}\n"},
        {"text ending in a newline has an empty last line", "null\n",
         span("38;5;209", "null") + kEnd + kEmptyValue, "null\n\n"},
        {"escaped newlines split under the first character",
         "                \"custom\": \"first\\nsecond\\nthird\",",
         kKey + "                \"custom\"" + kSep + span("38;5;33", "\"first") + "\n" +
             span("38;5;33", blanks(27) + "second") + "\n" +
             span("38;5;33", blanks(27) + "third\"") + kComma,
         "                \"custom\": \"first\n" + blanks(27) + "second\n" + blanks(27) +
             "third\",\n"},
        {"escaped backslash before n is cut too", "\"k\": \"a\\\\nb\\u003e\"",
         kKey + "\"k\"" + kSep + span("38;5;33", "\"a\\") + "\n" +
             span("38;5;33", blanks(6) + "b>\"") + kEnd,
         "\"k\": \"a\\\n" + blanks(6) + "b>\"\n"},
        {"array of scalars: every item is an other value",
         "\"p\": [\n    1,\n    true,\n    null\n]",
         kKey + "\"p\"" + kSep + span("35;1", "[") + "\n" + span("38;5;205", "    1") + kComma +
             span("38;5;205", "    true") + kComma + span("38;5;205", "    null") + kEnd +
             span("35;1", "]") + "\n",
         "\"p\": [\n    1,\n    true,\n    null\n]\n"},
        {"bracket right after the opening is an item and its comma keeps the flag on",
         "\"a\": [\n],\n\"b\": 1\n\"c\": 2",
         kKey + "\"a\"" + kSep + span("35;1", "[") + "\n" + span("38;5;205", "]") + kComma +
             span("38;5;33", "\"b\": 1") + kEnd + kKey + "\"c\"" + kSep + span("38;5;205", "2") +
             kEnd,
         "\"a\": [\n],\n\"b\": 1\n\"c\": 2\n"},
        {"comment and bracket lines are items while the flag is on", "\"a\": [\n  // c,\n  {,\n  ]",
         kKey + "\"a\"" + kSep + span("35;1", "[") + "\n" + span("38;5;205", "  // c") + kComma +
             span("35;1", "  {") + kComma + span("38;5;205", "  ]") + kEnd,
         "\"a\": [\n  // c,\n  {,\n  ]\n"},
        {"object as first item ends the flag; its members are key lines",
         "\"a\": [\n    {\n        \"x\": true\n    }\n]",
         kKey + "\"a\"" + kSep + span("35;1", "[") + "\n" + span("35;1", "    {") + kEnd + kKey +
             "        \"x\"" + kSep + span("32", "true") + kEnd + span("35;1", "    }") + "\n" +
             span("35;1", "]") + "\n",
         "\"a\": [\n    {\n        \"x\": true\n    }\n]\n"},
        {"comments outside arrays", "  # hash\n// slashes",
         span("37", "  # hash") + "\n" + span("37", "// slashes") + "\n", "  # hash\n// slashes\n"},
        {"empty list value with comma does not open an array", "\"a\": [],\n\"b\"",
         kKey + "\"a\"" + kSep + span("35;1", "[]") + kComma + span("38;5;33", "\"b\"") + kEnd,
         "\"a\": [],\n\"b\"\n"},
        {"object opened on a key line leaves the flag off", "\"a\": {\n\"b\": {},\n1",
         kKey + "\"a\"" + kSep + span("35;1", "{") + "\n" + kKey + "\"b\"" + kSep +
             span("35;1", "{}") + kComma + span("38;5;205", "1") + kEnd,
         "\"a\": {\n\"b\": {},\n1\n"},
        {"brace with white space is a composite", "\"a\": \t{ ",
         kKey + "\"a\"" + kSep + span("35;1", "\t{ ") + kEnd, "\"a\": \t{ \n"},
        {"value compared untrimmed", "\"a\":  true",
         kKey + "\"a\"" + kSep + span("38;5;205", " true") + kEnd, "\"a\":  true\n"},
        {"key line split at the first separator", "\"a\": \"b: c\"",
         kKey + "\"a\"" + kSep + span("38;5;33", "\"b: c\"") + kEnd, "\"a\": \"b: c\"\n"},
        {"bracket-comma line with a trailing blank", "  }, ", "\x1b[35;1m  },\x1b[31;1m,\x1b[0m\n",
         "  }, \n"},
        {"long value wraps at the key's column", blanks(24) + "\"cert\": " + value104 + ",",
         kKey + blanks(24) + "\"cert\"" + kSep +
             span("38;5;33", value104.substr(0, 86) + " \n" + blanks(33) + value104.substr(86)) +
             kComma,
         blanks(24) + "\"cert\": " + value104.substr(0, 86) + " \n" + blanks(33) +
             value104.substr(86) + ",\n"},
        {"array items wrap at the opening key's column, indentation in the first line",
         "\"ca\": [\n" + blanks(8) + value150,
         kKey + "\"ca\"" + kSep + span("35;1", "[") + "\n" +
             span("38;5;33",
                  blanks(8) + value150.substr(0, 104) + " \n" + blanks(7) + value150.substr(104)) +
             kEnd,
         "\"ca\": [\n" + blanks(8) + value150.substr(0, 104) + " \n" + blanks(7) +
             value150.substr(104) + "\n"},
        {"array item with escaped newline: offset taken from the line", "\"a\": [\n   \"x\\ny\"",
         kKey + "\"a\"" + kSep + span("35;1", "[") + "\n" + span("38;5;33", "   \"x") + "\n" +
             span("38;5;33", blanks(4) + "y\"") + kEnd,
         "\"a\": [\n   \"x\n" + blanks(4) + "y\"\n"},
    };
    // Each case is checked against both functions, so the colour and plain forms of one rule must
    // change together. A value is compared untrimmed, so " true" after a doubled blank gets the
    // other-value colour rather than the colour of true.
    for (const TextCase& c : cases) {
        EXPECT_EQ(colorJson(c.in, "", 120), c.colour + "\n") << c.name;
        EXPECT_EQ(plainJson(c.in, 120), c.plain) << c.name;
    }
}

TEST(ColorJson, KeyColourAppliesToKeysOnly) {
    // Only the opening escape of each key changes; separators, values and brackets keep their
    // usual colours.
    EXPECT_EQ(colorJson("\"a\": 1,\n\"b\": [\n2\n]", "1;36", 120),
              "\x1b[1;36m\"a\"" + kSep + span("38;5;205", "1") + kComma + "\x1b[1;36m\"b\"" + kSep +
                  span("35;1", "[") + "\n" + span("38;5;205", "2") + kEnd + span("35;1", "]") +
                  "\n\n");
}

TEST(ColorJson, WidthZeroAndTinyWidthsDoNotWrap) {
    // The key ends at column 5, so widths 3 and 6 give a negative first-line limit of width - 2 -
    // 5; like 0 and -1, they leave the 302-byte value on one line.
    const std::string line = "\"k\": \"" + std::string(300, 'x') + "\"";
    const std::string want = kKey + "\"k\"" + kSep + span("38;5;33", line.substr(5)) + kEnd + "\n";
    for (int width : {0, -1, 3, 6}) EXPECT_EQ(colorJson(line, "", width), want) << width;
}

TEST(PlainJson, IsColourWithoutEscapesForTheIndentedLayout) {
    const std::string text =
        "{\n    \"user\": \"a\\u003cb\\u003e\",\n    \"tunnels\": [\n        {\n"
        "            \"custom\": \"" +
        std::string(200, 'z') +
        "\",\n"
        "            \"x\": \"1\\n2\"\n        }\n    ]\n}";
    // The text mixes decoded escapes, a 200-byte value that must wrap and an escaped newline, so
    // the equality covers each transformation in both functions.
    const std::string colour = colorJson(text, "", 120);
    // The last character is the extra final newline, which is dropped before the escapes are
    // stripped.
    ASSERT_TRUE(colour.ends_with("\n\n"));
    EXPECT_EQ(plainJson(text, 120), stripSgr(colour.substr(0, colour.size() - 1)));
}

}  // namespace
}  // namespace fg
