// The PEM block decoder: block boundaries, headers, junk between blocks, malformed blocks skipped.
#include "config/pem.h"

#include <gtest/gtest.h>

namespace fg {
namespace {

// Expected: one decoded block as a case expects it: the block type, the header name and value
// pairs in file order, and the decoded bytes. Each field is compared on its own.
struct Expected {
    std::string type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string bytes;
};

// The table covers four things: block boundaries (BEGIN must start a line, END must name the same
// type and end its line), CR LF and trailing blanks, headers ended by a blank line, and malformed
// blocks that are dropped while later blocks still decode.
TEST(PemTest, DecodesWellFormedBlocksAndSkipsEverythingElse) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<Expected> blocks;
    };
    // Each case lists only the blocks that should come out, so an empty list means no valid block.
    // In "truncated block before a good one", the first BEGIN A meets a second BEGIN A before any
    // END, so only the second block ("QUI=", giving "AB") is returned.
    const Case cases[] = {
        {"empty", "", {}},
        {"no block", "hello\nworld\n", {}},
        {"one block", "-----BEGIN A-----\nQUJD\n-----END A-----\n", {{"A", {}, "ABC"}}},
        {"no final newline", "-----BEGIN A-----\nQUJD\n-----END A-----", {{"A", {}, "ABC"}}},
        {"empty content", "-----BEGIN A-----\n-----END A-----\n", {{"A", {}, ""}}},
        {"junk around and between",
         "intro\n-----BEGIN A-----\nQUI=\n-----END A-----\nmiddle text\n\n"
         "-----BEGIN B C-----\nQQ==\n-----END B C-----\noutro",
         {{"A", {}, "AB"}, {"B C", {}, "A"}}},
        {"content over several lines with CRLF and trailing blanks",
         "-----BEGIN A-----  \r\nQU\r\nJD \t\r\n-----END A-----\r\n", {{"A", {}, "ABC"}}},
        {"headers, trimmed and in order",
         "-----BEGIN K-----\nProc-Type: 4,ENCRYPTED\nDEK-Info:  AES-128-CBC,00FF \n\nQUJD\n"
         "-----END K-----\n",
         {{"K", {{"Proc-Type", "4,ENCRYPTED"}, {"DEK-Info", "AES-128-CBC,00FF"}}, "ABC"}}},
        {"BEGIN not at a line start", "x-----BEGIN A-----\nQUJD\n-----END A-----\n", {}},
        {"END of another type skips the block",
         "-----BEGIN A-----\nQUJD\n-----END B-----\n-----BEGIN C-----\nQUJD\n-----END C-----\n",
         {{"C", {}, "ABC"}}},
        {"END line with extra text", "-----BEGIN A-----\nQUJD\n-----END A----- x\n", {}},
        {"bad base64 skips the block",
         "-----BEGIN A-----\nQU*D\n-----END A-----\n-----BEGIN B-----\nQUJD\n-----END B-----\n",
         {{"B", {}, "ABC"}}},
        {"base64 length not a multiple of four", "-----BEGIN A-----\nQUJ\n-----END A-----\n", {}},
        {"padding inside", "-----BEGIN A-----\nQQ==QUJD\n-----END A-----\n", {}},
        {"truncated block before a good one",
         "-----BEGIN A-----\nQUJD\n-----BEGIN A-----\nQUI=\n-----END A-----\n", {{"A", {}, "AB"}}},
        {"truncated last block", "-----BEGIN A-----\nQUJD\n-----END A-----\n-----BEGIN B-----\nQU",
         {{"A", {}, "ABC"}}},
        {"BEGIN line without dashes", "-----BEGIN A\nQUJD\n-----END A-----\n", {}},
        {"binary bytes", std::string("\0\xff-----BEGIN \0\n\x80", 16), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto blocks = decodeAllPem(c.text);
        // ASSERT ends the case on a count mismatch, so the loop below never indexes past either
        // vector.
        ASSERT_EQ(blocks.size(), c.blocks.size());
        for (size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i].type, c.blocks[i].type);
            EXPECT_EQ(blocks[i].headers, c.blocks[i].headers);
            EXPECT_EQ(blocks[i].bytes, c.blocks[i].bytes);
        }
    }
}

// decodePem takes the position by reference. After a block it points just past the END line, which
// is why "b\n" follows the first block. When no block remains it returns empty and leaves the
// position at the end of the text.
TEST(PemTest, DecodeFromAPositionMovesPastEachBlock) {
    const std::string text = "a\n-----BEGIN A-----\nQUJD\n-----END A-----\nb\n"
                             "-----BEGIN B-----\nQQ==\n-----END B-----\ntail";
    size_t pos = 0;
    auto first = decodePem(text, pos);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type, "A");
    EXPECT_EQ(text.substr(pos, 2), "b\n");
    auto second = decodePem(text, pos);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->type, "B");
    EXPECT_EQ(text.substr(pos), "tail");
    EXPECT_FALSE(decodePem(text, pos));
    EXPECT_EQ(pos, text.size());
}

// There are 200000 BEGIN lines with no END before one complete block. Only B may come out, and the
// test name says this is expected in a single pass rather than by rescanning from each BEGIN.
TEST(PemTest, ManyUnendedBlocksAreSkippedInOnePass) {
    std::string text;
    for (int i = 0; i < 200000; ++i) text += "-----BEGIN A-----\nQUJD\n";
    text += "-----BEGIN B-----\nQUJD\n-----END B-----\n";
    auto blocks = decodeAllPem(text);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].type, "B");
}

// header() matches names case-sensitively: the stored "DEK-Info" is found and "dek-info" is not.
// The blank line after the header ends the headers even though no content follows.
TEST(PemTest, HeaderLookupIsExact) {
    auto blocks = decodeAllPem("-----BEGIN K-----\nDEK-Info: x\n\n-----END K-----\n");
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].header("DEK-Info"), "x");
    EXPECT_FALSE(blocks[0].header("dek-info"));
}

}  // namespace
}  // namespace fg
