/*
 * Tests preprocessJson, which turns a configuration text with comment lines, continuation lines
 * and %include lines into one JSON string. Lines lose their line end and trailing white space and
 * are joined with nothing between them. A line is checked only by its first character against the
 * end of the text before it. A string piece ending in space and backslash continues onto the next
 * line, which is cut at an offset taken from the first line of the block. Errors name the line and
 * file; syntax errors carry errno 0. Include tests build real files in a TempTree.
 */
#include "config/preprocess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "../common/temp_tree.h"

namespace fg {
namespace {

using testing::TempTree;

// A path that does not exist: texts without include lines never touch the file system.
const std::string kPath = "/nonexistent/conf/main.json";

// An input text and the wanted output, or in the short-line test the wanted error text, where
// empty means the text is accepted.
struct TextCase {
    const char* name;
    std::string text;
    std::string want;
};

TEST(PreprocessJson, TextsWithoutIncludes) {
    // Worked offset: in `    "custom": "one two  \` the third quote is at index 14, so continued
    // lines lose their first 15 bytes and "               three" keeps only "three". Only the
    // final space and backslash are cut, so "one two  \" leaves "one two " and the pieces join
    // with single spaces. In the closing-line case the offset is 2, so `  "], ["b"]` is appended
    // as `"], ["b"]` unchecked.
    const std::vector<TextCase> cases = {
        {"plain lines are joined with nothing between them",
         "{\n  \"a\": 1,\n  \"b\": [true, null]  \t\n}\n", "{  \"a\": 1,  \"b\": [true, null]}"},
        {"whole-line comments are dropped, blank lines add nothing",
         "# top\n{\n\n  // inner\n   # inner too\n  \"a\": 1\n}", "{  \"a\": 1}"},
        {"comment markers after JSON text stay", "[1, // not a comment\n2] # nor this",
         "[1, // not a comment2] # nor this"},
        {"carriage returns end lines like line feeds", "{\r\n  \"a\": 1\r\n}\r\n", "{  \"a\": 1}"},
        {"unicode white space before a comment marker",
         "\xC2\xA0# nbsp\n\xE3\x80\x80// ideographic\n\v\f#ascii\n\xE2\x80\xA8{}", "\xE2\x80\xA8{}"},
        {"continuation after the third quote: offset 15",
         "{\n    \"custom\": \"one two  \\\n               three  \\\n               four\"\n}",
         "{    \"custom\": \"one two three four\"}"},
        {"continuation of a bare string: offset 9",
         "{\n    \"ca\": [\n        \"first  \\\n         second\"\n    ]\n}",
         "{    \"ca\": [        \"first second\"    ]}"},
        {"only the final space and backslash go", "[\"ab \\\n  cd\"]", "[\"abcd\"]"},
        {"a backslash ending the value part puts the offset after the first quote",
         "{\"k\": \"ab\\ \\\n  xcd\"}", "{\"k\": \"ab\\xcd\"}"},
        {"comment and include lines inside a block are text",
         "{\"k\": \"a  \\\n       # b  \\\n       %c\"}", "{\"k\": \"a # b %c\"}"},
        {"a closing line is appended without a check", "[\"a \\\n  \"], [\"b\"]",
         "[\"a\"], [\"b\"]"},
        {"a written-out configuration without tunnels",
         "{\n \"user\": \"\",\n \"group\": \"\",\n \"tunnels\": null\n}",
         "{ \"user\": \"\", \"group\": \"\", \"tunnels\": null}"},
    };
    // Every case here must succeed. The streamed message is evaluated only when the assertion
    // fails, so error() is read only when got holds an error.
    for (const auto& c : cases) {
        auto got = preprocessJson(c.text, kPath);
        ASSERT_TRUE(got) << c.name << ": " << got.error().text;
        EXPECT_EQ(*got, c.want) << c.name;
    }
}

// One line-check case, where an empty wantError means the text must be accepted.
struct CheckCase {
    const char* name;
    std::string text;
    std::string wantError;  // empty: accepted
};

// The rules seen through the cases: a line opening with a quote after a value with no comma gives
// the quote error. A closing bracket after a comma or bare name fails. A colon fails on the first
// line or after a number but passes after a quote. A comma fails only after a bare name. The
// literal names true, false and null, in any case, count as values after trimming.
TEST(PreprocessJson, LineChecks) {
    // Builds the full error text in the form "<message> in line N of file <path>" that
    // preprocessJson produces.
    auto at = [](const std::string& message, int line) {
        return message + " in line " + std::to_string(line) + " of file " + kPath;
    };
    const std::string left = "Invalid left delimiter ({[)";
    const std::string right = "Invalid right delimiter (}])";
    const std::string quote = "Invalid quotatine mark (\")";
    const std::string comma = "Invalid comma (,)";
    const std::string colon = "Invalid colon (:)";
    const std::vector<CheckCase> cases = {
        {"missing comma between members", "{\n  \"a\": 1\n  \"b\": 2\n}", at(quote, 3)},
        {"missing comma after a string", "{\n\"a\": \"x\"\n\"b\": 2}", at(quote, 3)},
        {"closing after a bare name", "{\n\"a\": yes\n}", at(right, 3)},
        {"closing after a digit, quote and brackets", "[[1\n]\n,{\"a\"\n}\n]", ""},
        {"closing after the literal names in any case", "[true\n,FALSE\n,Null\n,xnull\n]", ""},
        {"a literal name of four bytes alone is no word", "true\n]", at(right, 2)},
        {"an opening bracket after a value", "{\"a\": 1}\n{", at(left, 2)},
        {"an opening bracket after a comma, colon or bracket", "[\n[1,\n{\"a\":\n{}}]]", ""},
        {"a colon on the first line", ": 1", at(colon, 1)},
        {"a colon after a quote", "{\"a\"\n: 1}", ""},
        {"a colon after a number", "{1\n: 1}", at(colon, 2)},
        {"a comma on the first line", ",", ""},
        {"a closing bracket on the first line", "\n}", ""},
        {"a closing bracket after a comma", "[1,\n]", at(right, 2)},
        {"a comma after a bare name", "[x\n, 1]", at(comma, 2)},
        {"a comma after a word", "[null\n, 1]", ""},
        {"white space around the line and the text before", "[1 \v\n \xC2\xA0, 2\n\t]", ""},
        {"a continuation piece is checked", "{\"a\": 1\n\"b\": \"x \\\n  y\"}", at(quote, 2)},
        {"a continued piece is checked against the text before", "[\"a\"\n  \"x \\\n  \"y\"]",
         at(quote, 2)},
        {"other first characters are never errors", "{\n1\nabc\n-}", ""},
    };
    // A case either must pass or must fail with exactly the wanted text.
    for (const auto& c : cases) {
        auto got = preprocessJson(c.text, kPath);
        if (c.wantError.empty()) {
            EXPECT_TRUE(got) << c.name << ": " << got.error().text;
        } else {
            ASSERT_FALSE(got) << c.name << " was accepted as " << *got;
            EXPECT_EQ(got.error().text, c.wantError) << c.name;
            // Syntax errors carry errnum 0, unlike the file errors in the include tests.
            EXPECT_EQ(got.error().errnum, 0) << c.name;
        }
    }
}

// The first argument is the text before and the second is the new line, followed by the file and
// line number used in the message. White space, including multibyte kinds, is skipped at the start
// of the line and around the text before. "  tRuE " trims to four bytes and is not taken as a
// word, while " xtRuE " trims to five bytes ending in a literal name and is. A text before that is
// only white space counts as nothing, so the colon fails as on a first line.
TEST(CheckJsonError, LooksAtTheFirstCharacterAndTheEndOfTheTextBefore) {
    EXPECT_FALSE(checkJsonError("", "  ", "f", 1));
    EXPECT_FALSE(checkJsonError("[1, 2 \xE3\x80\x80\n", ",3]", "f", 1));
    EXPECT_FALSE(checkJsonError(" xtRuE ", "}", "f", 1));
    EXPECT_TRUE(checkJsonError("  tRuE ", "}", "f", 1));  // four bytes: too short for a word
    auto err = checkJsonError("\t\"k\" \xE2\x80\x89", "  :", "dir/x.json", 42);
    EXPECT_FALSE(err);
    err = checkJsonError("\xC2\xA0 ", "\xC2\xA0:", "dir/x.json", 42);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text, "Invalid colon (:) in line 42 of file dir/x.json");
}

TEST(PreprocessJson, ShortContinuationLinesAreErrors) {
    const std::vector<TextCase> cases = {
        {"an empty line right after a continuation line", "{\"k\": \"a \\\n\n}",
         "Line shorter than the continuation offset (7) in line 2 of file " + kPath},
        {"a short continued line", "[\n  \"abc \\\n x \\\n   y\"]",
         "Line shorter than the continuation offset (3) in line 3 of file " + kPath},
        {"a short closing line", "{\"k\": \"a \\\n  \"}",
         "Line shorter than the continuation offset (7) in line 2 of file " + kPath},
        {"a block still open at the end of the text", "{\"k\": \"a \\",
         ""},
    };
    for (const auto& c : cases) {
        auto got = preprocessJson(c.text, kPath);
        if (c.want.empty()) {
            EXPECT_TRUE(got) << c.name << ": " << got.error().text;
            continue;
        }
        ASSERT_FALSE(got) << c.name << " gave " << *got;
        EXPECT_EQ(got.error().text, c.want) << c.name;
    }
}

// Include lines against a tree of files under a temporary directory.
class Includes : public ::testing::Test {
protected:
    // A fresh temporary tree per test, so the files written by one test never reach another.
    TempTree tree;
    // Reads the file as raw bytes and preprocesses it under its real path, so include lines
    // resolve beside it. A missing file gives empty text rather than an error here.
    Result<std::string> run(const std::string& rel) {
        std::string path = tree.path(rel);
        auto text = std::string();
        std::ifstream in(path, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
        return preprocessJson(text, path);
    }
};

// Include paths resolve against the directory of the file that names them: tunnels.json's
// "%more/one.json//" reaches conf/parts/more/one.json, not the decoy conf/more/one.json. The
// include line may be indented, and trailing slashes don't change the file named.
TEST_F(Includes, PathsAreRelativeToTheFileThatNamesThem) {
    tree.write("conf/main.json", "{\n  \"user\": \"u\",\n%parts/tunnels.json\n}\n");
    tree.write("conf/parts/tunnels.json", "  \"tunnels\": [\r\n  %more/one.json//\r\n  ]");
    tree.write("conf/parts/more/one.json", "# first\n    {\"x\": 1}\n");
    tree.write("conf/more/one.json", "wrong file");
    auto got = run("conf/main.json");
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, "{  \"user\": \"u\",  \"tunnels\": [    {\"x\": 1}  ]}");
}

// Absolute paths are used as written. Everything after the percent sign is the path, so "% b.json"
// names " b.json", not b.json.
TEST_F(Includes, AbsolutePathsAndSpacesAfterThePercentSign) {
    std::string abs = tree.write("elsewhere/a.json", "\"abs\"");
    tree.write("conf/ b.json", "\"spaced\"");
    tree.write("conf/b.json", "\"unspaced\"");
    tree.write("conf/main.json", "[\n%" + abs + "\n,\n% b.json\n]");
    auto got = run("conf/main.json");
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, "[\"abs\",\"spaced\"]");
}

TEST_F(Includes, TheIncludedTextIsUncheckedButChecksWhatFollows) {
    // The included file's first line is checked against nothing, so the missing comma before it
    // passes; the line after the include line is checked against the included text.
    tree.write("ok/main.json", "{\"a\": 1\n%inc.json\n}");
    tree.write("ok/inc.json", "\"b\": 2");
    auto ok = run("ok/main.json");
    ASSERT_TRUE(ok) << ok.error().text;
    EXPECT_EQ(*ok, "{\"a\": 1\"b\": 2}");

    tree.write("bad/main.json", "{\"a\": 1,\n%inc.json\n}");
    tree.write("bad/inc.json", "\"b\": yes");
    auto bad = run("bad/main.json");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text,
              "Invalid right delimiter (}]) in line 3 of file " + tree.path("bad/main.json"));
}

TEST_F(Includes, ErrorsInsideAnIncludedFileNameThatFile) {
    tree.write("main.json", "{\n\n%sub/inner.json\n}");
    tree.write("sub/inner.json", "\"a\": 1,\n%deeper.json");
    tree.write("sub/deeper.json", "\n\n\"b\": 2\n\"c\": 3");
    auto got = run("main.json");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text,
              "Invalid quotatine mark (\") in line 4 of file " + tree.path("sub/deeper.json"));
}

// The stat failure from two levels down keeps ENOENT and names the path resolved against a.json's
// directory.
TEST_F(Includes, MissingFilesKeepTheirErrno) {
    tree.write("main.json", "{\n%a.json\n}");
    tree.write("a.json", "%gone/b.json");
    auto got = run("main.json");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().errnum, ENOENT);
    EXPECT_EQ(got.error().text, "stat " + tree.path("gone/b.json") + ": no such file or directory");
}

// Each line names a directory. A bare "%" or "%/" resolves to the including file's own directory,
// and trailing slashes are dropped in the message.
TEST_F(Includes, DirectoriesAreNotFiles) {
    tree.mkdir("conf/sub");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"%sub/", "conf/sub"},
        {"%sub", "conf/sub"},
        {"%", "conf"},
        {"%/", "conf"},
        {"%" + tree.path("conf/sub") + "//", "conf/sub"},
    };
    for (const auto& [line, dir] : cases) {
        tree.write("conf/main.json", "[\n" + line + "\n]");
        auto got = run("conf/main.json");
        ASSERT_FALSE(got) << line;
        EXPECT_EQ(got.error().text, tree.path(dir) + " isn't a file") << line;
    }
}

// Loop detection compares resolved paths, so "../d/./self.json" is the same file as d/self.json.
// The message names the file that would be re-entered, then the line and file of the include that
// tried it.
TEST_F(Includes, LoopsAreErrorsWhateverTheSpelling) {
    tree.write("d/self.json", "[\n%../d/./self.json\n]");
    auto self = run("d/self.json");
    ASSERT_FALSE(self);
    EXPECT_EQ(self.error().text, "Include loop (" + tree.path("d/self.json") + ") in line 2 of file " +
                                     tree.path("d/self.json"));

    tree.write("d/a.json", "[\n%b.json\n]");
    tree.write("d/b.json", "\n\n%a.json");
    auto pair = run("d/a.json");
    ASSERT_FALSE(pair);
    EXPECT_EQ(pair.error().text,
              "Include loop (" + tree.path("d/a.json") + ") in line 3 of file " + tree.path("d/b.json"));

    // The same file twice side by side is no loop.
    tree.write("d/twice.json", "[\n%x.json\n,\n%x.json\n]");
    tree.write("d/x.json", "1");
    EXPECT_EQ(run("d/twice.json").value(), "[1,1]");
}

TEST_F(Includes, NestingIsLimited) {
    // f0 includes f1, ... f(n-1) includes fn, which holds a value.
    auto chain = [&](int n) {
        for (int i = 0; i < n; ++i) {
            tree.write("n/f" + std::to_string(i) + ".json", "%f" + std::to_string(i + 1) + ".json");
        }
        tree.write("n/f" + std::to_string(n) + ".json", "7");
        return run("n/f0.json");
    };
    // Thirty-two nested includes are allowed. With 33, f32's include line is the one refused.
    EXPECT_EQ(chain(32).value(), "7");
    auto deep = chain(33);
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().text,
              "Includes nested more than 32 deep in line 1 of file " + tree.path("n/f32.json"));
}

TEST_F(Includes, TheNumberOfIncludesIsLimited) {
    // Ten files each naming the next ten times would otherwise be read ten billion times.
    for (int i = 0; i < 10; ++i) {
        std::string body;
        for (int k = 0; k < 10; ++k) body += "%m" + std::to_string(i + 1) + ".json\n";
        tree.write("m/m" + std::to_string(i) + ".json", body);
    }
    tree.write("m/m10.json", "");
    auto got = run("m/m0.json");
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().text.find("More than 1000 includes in line "), std::string::npos)
        << got.error().text;
}

}  // namespace
}  // namespace fg
