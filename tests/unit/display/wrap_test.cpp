/*
 * Tests decodeEscapeText and multiLines, which shape long string values for display. multiLines
 * writes each newline as its two-byte escape and breaks after it. It gives the first line width -
 * 2 - column bytes, and each later line width - 2 bytes minus an indentation of min(column, width
 * / 2) + 1 blanks. Each broken line ends with a blank and the suffix. The text comes back
 * unchanged when width is not positive, the first-line limit is negative or the continuation limit
 * is zero.
 */
#include "display/wrap.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace fg {
namespace {

std::string blanks(size_t n) { return std::string(n, ' '); }

const std::string kAlpha = "\"0123456789abcdefghijklmnopqrstuvwxyzABCD\"";  // 42 bytes

TEST(DecodeEscapeText, ReplacesOnlyTheThreeEscapesInOneScan) {
    struct Case {
        std::string in, want;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"x\\u0026y", "x&y"},
        {"\\u003cb\\u003e", "<b>"},
        {"\\u0026lt;", "&lt;"},      // the result is not decoded again
        {"\\\\u0026", "\\&"},        // an escaped backslash keeps its first backslash
        {"\\u0026u003c", "&u003c"},  // replaced text is never scanned again
        {"\\u003C\\u0027\\n\\\"", "\\u003C\\u0027\\n\\\""},  // other escapes stay
        {"ab\\u002", "ab\\u002"},                            // a cut escape at the end stays
        {"\\u003e\\u003e\\u003e", ">>>"},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeEscapeText(c.in), c.want) << c.in;
}

struct WrapCase {
    const char* name;
    std::string text;
    long long column;
    long long width;
    std::string suffix;
    std::string want;
};

TEST(MultiLines, WorkedExamplesAndEdgesByteForByte) {
    const std::string value104 = std::string(1, '"') + std::string(102, 'v') + "\"";
    const std::string utf8 = "\"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\"";  // 12 bytes
    // For column 10 and width 30, the first line holds 30 - 2 - 10 = 18 bytes, and later lines
    // start with 11 blanks and hold 28 - 11 = 17. At column 20 the indentation stops at 30 / 2 =
    // 15, giving 16 blanks, 8 bytes on the first line and 12 after. Column 28 leaves a first-line
    // limit of 0, so the first piece is empty; column 29 makes it negative, and the text comes
    // back as is, newline included.
    const std::vector<WrapCase> cases = {
        {"column 10 width 30", kAlpha, 10, 30, "",
         "\"0123456789abcdefg \n" + blanks(11) + "hijklmnopqrstuvwx \n" + blanks(11) + "yzABCD\""},
        {"suffix written before each break", kAlpha, 10, 30, "\\",
         "\"0123456789abcdefg \\\n" + blanks(11) + "hijklmnopqrstuvwx \\\n" + blanks(11) +
             "yzABCD\""},
        {"column past half indents by half", kAlpha, 20, 30, "",
         "\"0123456 \n" + blanks(16) + "789abcdefghi \n" + blanks(16) + "jklmnopqrstu \n" +
             blanks(16) + "vwxyzABCD\""},
        {"newline becomes an escape and a break", "\"abc\ndefghijklmnopqrstuvwxyz0123456789\"", 10,
         30, "",
         "\"abc\\n \n" + blanks(11) + "defghijklmnopqrst \n" + blanks(11) + "uvwxyz0123456789\""},
        {"display cert value at column 32", value104, 32, 120, "",
         value104.substr(0, 86) + " \n" + blanks(33) + value104.substr(86)},
        {"width 0 leaves newlines alone", "a\nb\n", 10, 0, "", "a\nb\n"},
        {"shorter than the first-line limit", "\"short\"", 10, 30, "", "\"short\""},
        {"exactly the first-line limit", kAlpha.substr(0, 18), 10, 30, "", kAlpha.substr(0, 18)},
        {"one byte over the first-line limit", kAlpha.substr(0, 19), 10, 30, "",
         kAlpha.substr(0, 18) + " \n" + blanks(11) + kAlpha.substr(18, 1)},
        {"exactly the continuation limit", kAlpha.substr(0, 35), 10, 30, "",
         kAlpha.substr(0, 18) + " \n" + blanks(11) + kAlpha.substr(18, 17)},
        {"empty text", "", 10, 30, "", ""},
        {"newline at the end leaves an indented empty part", "ab\n", 10, 30, "-",
         "ab\\n -\n" + blanks(11)},
        {"two newlines in a row", "a\n\nb", 0, 30, "",
         "a\\n \n" + blanks(1) + "\\n \n" + blanks(1) + "b"},
        {"column width-2 gives an empty first piece", "\"abc\"", 28, 30, "",
         " \n" + blanks(16) + "\"abc\""},
        {"a cut splits a UTF-8 character", utf8, 0, 10, "",
         utf8.substr(0, 8) + " \n" + blanks(1) + utf8.substr(8)},
        {"negative first-line limit returns the text", "a\nbcdefghijklmnop", 29, 30, "",
         "a\nbcdefghijklmnop"},
        {"continuation limit 0 returns the text", "abcdef", 0, 3, "", "abcdef"},
        {"negative width returns the text", "abcdef", 0, -10, "", "abcdef"},
        {"huge width and column build no indentation up front", "abc", 1LL << 39, 1LL << 40, "",
         "abc"},
        {"huge arguments return the text", "abcdef", -(1LL << 62), 1LL << 62, "", "abcdef"},
    };
    for (const WrapCase& c : cases)
        EXPECT_EQ(multiLines(c.text, c.column, c.width, c.suffix), c.want) << c.name;
}

// Every line fits in WIDTH - 2 bytes before its break mark, and taking the marks and the
// indentation out gives back the text with its newlines written as escapes.
TEST(MultiLines, LinesFitAndLoseNothing) {
    std::mt19937 rng(12345);
    const std::string alphabet = "ab \n\"\\\xc3\xa9";
    for (int round = 0; round < 2000; ++round) {
        // Widths 8 to 67 and columns 0 to width - 2 keep the first-line limit at zero or more, so
        // every round takes the wrapping path.
        const long long width = 8 + rng() % 60;
        const long long column = rng() % (width - 1);  // 0 .. width - 2
        std::string text;
        // The alphabet mixes blanks, newlines, quotes, backslashes and a two-byte UTF-8 character,
        // so cuts fall inside characters and after escapes; the fixed seed makes failures repeat.
        for (size_t n = rng() % 200; n > 0; --n) text += alphabet[rng() % alphabet.size()];

        const long long indent = column <= width / 2 ? column : width / 2;
        const std::string got = multiLines(text, column, width, "");

        std::string rebuilt, expected;
        // Each newline becomes its two-byte escape, which is what the pieces must join back into.
        for (char ch : text) expected += ch == '\n' ? std::string("\\n") : std::string(1, ch);
        size_t start = 0;
        for (int line = 0;; ++line) {
            const size_t end = got.find('\n', start);
            std::string_view piece(got.data() + start,
                                   (end == std::string::npos ? got.size() : end) - start);
            if (line > 0) {
                ASSERT_TRUE(piece.starts_with(blanks(indent + 1))) << text;
                piece.remove_prefix(indent + 1);
            }
            // With an empty suffix, only broken lines carry the trailing blank; the last piece has
            // none.
            if (end != std::string::npos) {
                ASSERT_TRUE(piece.ends_with(' ')) << text;
                piece.remove_suffix(1);
            }
            // The first line starts at the caller's column and later ones after their indentation;
            // either way they must end by width - 2.
            const long long lead = line == 0 ? column : indent + 1;
            ASSERT_LE(lead + static_cast<long long>(piece.size()), width - 2) << text;
            rebuilt += piece;
            if (end == std::string::npos) break;
            start = end + 1;
        }
        ASSERT_EQ(rebuilt, expected) << text;
    }
}

}  // namespace
}  // namespace fg
