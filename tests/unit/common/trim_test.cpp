#include "common/trim.h"

#include <gtest/gtest.h>

namespace fg {
namespace {

TEST(TrimTest, RemovesAsciiAndUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"  a b  ", "a b"},
        {"\xc2\xa0name\xe3\x80\x80", "name"},          // no-break space, ideographic space
        {"\xe2\x80\x80\xc2\x85x\xe2\x80\xa9 ", "x"},   // en quad, next line, paragraph separator
        {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},             // zero-width space is not white space
        {"\xff x \xc2", "\xff x \xc2"},                 // invalid UTF-8 kept
        {"\xc2", "\xc2"},
    };
    for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.out) << "input: " << c.in;
}

TEST(TrimTest, LowerCasesAsciiLettersOnly) {
    EXPECT_EQ(toLowerAscii("ReQuIrEd \xc3\x84Z"), "required \xc3\x84z");
}

}  // namespace
}  // namespace fg
