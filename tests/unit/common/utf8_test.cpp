/*
 * Tests toValidUtf8, which replaces each invalid part of a byte string with the replacement
 * character and keeps valid characters and NUL bytes. Also tests decodeUtf8At, which reads one
 * character at a byte position and gives its length, code point and validity.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

namespace fg {
namespace {

// The replacement character as a string, so that expected texts can be built by concatenation.
const std::string R(kReplacementChar);

TEST(Utf8, InvalidPartsBecomeOneReplacementEach) {
    struct Case {
        const char* name;
        std::string in;
        std::string want;
    };
    // An overlong form, a surrogate or a value above U+10FFFF yields one replacement per byte. A
    // valid start cut short, by another lead byte, an ASCII byte or the end, yields a single
    // replacement for the bytes read so far.
    const std::vector<Case> cases = {
        {"ascii", "abc", "abc"},
        {"two, three and four byte characters", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"stray continuation byte", "a\x80z", "a" + R + "z"},
        {"bytes never used", "\xC0\xC1\xF5\xFF", R + R + R + R},
        {"overlong two-byte form", "\xC0\xAF", R + R},
        {"overlong three-byte form", "\xE0\x80\xAF", R + R + R},
        {"surrogate half", "\xED\xA0\x80", R + R + R},
        {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        {"cut-off sequence is one part", "\xE2\x82" "A", R + "A"},
        {"cut-off at the end", "x\xF0\x9F\x98", "x" + R},
        {"valid start then invalid byte", "\xF0\x9F" "\xC3\xA9", R + "\xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(toValidUtf8(c.in), c.want) << c.name;
}

TEST(Utf8, DecodesCodePointsAndLengths) {
    std::string text = "a\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\xFF";
    struct Want {
        size_t len;
        char32_t code;
        bool valid;
    };
    const std::vector<Want> wants = {
        {1, U'a', true}, {2, 0xE9, true}, {3, 0x2028, true}, {4, 0x1F600, true}, {1, 0xFFFD, false}};
    // The lengths 1, 2, 3, 4 and 1 move pos through 0, 1, 3, 6 and 10 to 11, the size of the text.
    // The invalid last byte is consumed as one byte with code U+FFFD and valid false.
    size_t pos = 0;
    for (const auto& w : wants) {
        Utf8Char c = decodeUtf8At(text, pos);
        EXPECT_EQ(c.len, w.len) << pos;
        EXPECT_EQ(c.code, w.code) << pos;
        EXPECT_EQ(c.valid, w.valid) << pos;
        pos += c.len;
    }
    EXPECT_EQ(pos, text.size());
}

}  // namespace
}  // namespace fg
