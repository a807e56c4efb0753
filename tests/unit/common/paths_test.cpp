/*
 * Checks the path helpers: cleanPath's purely textual normalising, joinPath and dirName built on
 * it, absPath against the working directory, and the file helpers fileStatus, readWholeFile and
 * locateExecutable. Each failure carries an Error holding both a message naming the operation and
 * path and the errno. TempTree gives each test a scratch directory, and CwdGuard and EnvGuard set
 * the working directory and PATH for one test and restore them afterwards.
 */
#include "common/paths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "temp_tree.h"

namespace fg {
namespace {

using testing::CwdGuard;
using testing::EnvGuard;
using testing::TempTree;

// The rules the cases fix: empty gives ".", repeated slashes collapse, "." parts drop, and ".."
// removes the name before it. Leading ".." parts stay in a relative path but vanish at the root.
// Names that merely contain dots, such as "..." or "..b", are kept. For example, "a/../../b/.."
// loses "a/.." to leave "../b/..", then "b/.." goes, giving "..".
TEST(Paths, CleanPath) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "."},
        {".", "."},
        {"./", "."},
        {"/", "/"},
        {"//", "/"},
        {"a//b///c", "a/b/c"},
        {"a/./b/.", "a/b"},
        {"a/b/", "a/b"},
        {"a/b/../c", "a/c"},
        {"a/../..", ".."},
        {"../../a", "../../a"},
        {"a/../../b/..", ".."},
        {"/..", "/"},
        {"/../a/../..", "/"},
        {"/a/b/../../..", "/"},
        {"...", "..."},
        {"a/..b/.c", "a/..b/.c"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(cleanPath(in), want) << "input " << in;
}

TEST(Paths, JoinAndDirName) {
    // The joined path is cleaned: "/etc/x/" and "../y.json" become "/etc/x/../y.json", then
    // "/etc/y.json". An empty side adds nothing, two empty sides give "" rather than ".", and a
    // leading space in a name is kept.
    EXPECT_EQ(joinPath("/etc/x/", "../y.json"), "/etc/y.json");
    EXPECT_EQ(joinPath("dir", ""), "dir");
    EXPECT_EQ(joinPath("", "b/./c"), "b/c");
    EXPECT_EQ(joinPath("", ""), "");
    EXPECT_EQ(joinPath("/home/u", " name"), "/home/u/ name");

    // A trailing slash counts as an empty last part, so "a/b/" gives "a/b". A name with no slash
    // gives ".", and "//a" gives "/".
    const std::vector<std::pair<std::string, std::string>> dirs = {
        {"/a/b/c.json", "/a/b"}, {"/a", "/"}, {"//a", "/"}, {"a", "."},
        {"a/b/", "a/b"},         {"", "."},   {"a//b", "a"}, {"./x", "."},
    };
    for (const auto& [in, want] : dirs) EXPECT_EQ(dirName(in), want) << "input " << in;
}

TEST(Paths, AbsPathJoinsTheWorkingDirectory) {
    TempTree tree;
    tree.mkdir("sub");
    CwdGuard cwd(tree.path("sub"));
    // A relative path is joined to the working directory and cleaned. An absolute path is only
    // cleaned, and "" gives the working directory itself.
    auto abs = absPath("conf/../a.json");
    ASSERT_TRUE(abs) << abs.error().text;
    EXPECT_EQ(*abs, tree.path("sub/a.json"));
    EXPECT_EQ(absPath("/x//y/../z").value(), "/x/z");
    EXPECT_EQ(absPath("").value(), tree.path("sub"));
}

TEST(Paths, FileStatusErrorsNameThePathAndKeepErrno) {
    TempTree tree;
    std::string missing = tree.path("none/file.json");
    auto st = fileStatus(missing);
    ASSERT_FALSE(st);
    // The message is "stat <path>: " followed by the lower-case system error text, and errnum
    // keeps the raw errno.
    EXPECT_EQ(st.error().text, "stat " + missing + ": no such file or directory");
    EXPECT_EQ(st.error().errnum, ENOENT);

    std::string file = tree.write("f", "x");
    // A regular file used as a directory part gives ENOTDIR, not ENOENT.
    auto notDir = fileStatus(file + "/below");
    ASSERT_FALSE(notDir);
    EXPECT_EQ(notDir.error().errnum, ENOTDIR);

    auto ok = fileStatus(tree.root());
    ASSERT_TRUE(ok);
    EXPECT_TRUE(S_ISDIR(ok->st_mode));
}

// Cut at its NUL, this path would name an existing file, so success would mean the tail had been
// dropped. Each helper instead refuses the whole path with EINVAL.
TEST(Paths, NulBytesNeverShortenAPath) {
    TempTree tree;
    std::string file = tree.write("real", "content");
    std::string withNul = file + std::string(1, '\0') + "tail";
    auto st = fileStatus(withNul);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().errnum, EINVAL);
    auto data = readWholeFile(withNul);
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error().errnum, EINVAL);
    EXPECT_FALSE(locateExecutable(withNul));
}

TEST(Paths, ReadWholeFile) {
    TempTree tree;
    std::string content;
    // Because 7 is odd, i * 7 % 256 passes through all 256 byte values, NUL included, in every 256
    // bytes. The 200000 bytes must come back unchanged.
    for (int i = 0; i < 200000; ++i) content += static_cast<char>(i * 7 % 256);
    std::string file = tree.write("big.bin", content);
    auto data = readWholeFile(file);
    ASSERT_TRUE(data) << data.error().text;
    EXPECT_EQ(*data, content);

    EXPECT_EQ(readWholeFile(tree.write("empty", "")).value(), "");

    std::string missing = tree.path("missing");
    auto gone = readWholeFile(missing);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().text, "open " + missing + ": no such file or directory");
    EXPECT_EQ(gone.error().errnum, ENOENT);

    // Opening a directory succeeds and reading it fails, so this message starts with "read" where
    // the missing file's starts with "open".
    auto dir = readWholeFile(tree.root());
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().text, "read " + tree.root() + ": is a directory");
}

// PATH lookups against a tree of directories with and without the program.
class LocateExecutable : public ::testing::Test {
protected:
    TempTree tree;
    // Writes an executable shell script at REL and gives its full path.
    std::string program(const std::string& rel) { return tree.script(rel, "exit 0"); }
};

TEST_F(LocateExecutable, BareNameFoundInAnAbsolutePathEntry) {
    tree.mkdir("empty");
    tree.mkdir("dirnamed/tool");                   // a directory of that name is passed over
    tree.write("plain/tool", "not executable");    // so is a file without execute permission
    program("bin/tool");
    // The entries hold, in turn, nothing, a directory named tool, a tool without execute
    // permission, and finally the program under an uncleaned "/./bin/". The result is the cleaned
    // path of the last.
    EnvGuard path("PATH", tree.path("empty") + ":" + tree.path("dirnamed") + ":" +
                              tree.path("plain") + ":" + tree.root() + "/./bin/");
    auto found = locateExecutable("tool");
    ASSERT_TRUE(found) << found.error().text;
    EXPECT_EQ(*found, tree.path("bin/tool"));
}

TEST_F(LocateExecutable, MatchesThroughRelativeEntriesAreRefused) {
    program("bin/tool");
    program("tool");
    CwdGuard cwd(tree.root());
    // The three PATH values are "bin" alone, an empty entry before the absolute one, and "."
    // before it. Each relative entry would find a tool, yet the search fails there with an error
    // other than ENOENT instead of going on to the absolute entry after it.
    for (std::string entries : {std::string("bin"), std::string(":") + tree.path("bin"),
                                std::string(".:") + tree.path("bin")}) {
        EnvGuard path("PATH", entries);
        auto found = locateExecutable("tool");
        ASSERT_FALSE(found) << "PATH=" << entries << " gave " << *found;
        EXPECT_NE(found.error().errnum, ENOENT) << "PATH=" << entries;
    }
}

TEST_F(LocateExecutable, NotFound) {
    program("bin/other");
    // A PATH without the program, an empty PATH and no PATH at all each give ENOENT, as does an
    // empty name.
    for (std::optional<std::string> entries :
         {std::optional<std::string>(tree.path("bin")), std::optional<std::string>(""),
          std::optional<std::string>()}) {
        EnvGuard path("PATH", entries);
        auto found = locateExecutable("tool");
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().errnum, ENOENT);
    }
    auto empty = locateExecutable("");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().errnum, ENOENT);
}

// With PATH unset, names holding a slash are looked up from the working directory and given back
// cleaned and absolute. A plain file gives EACCES, a directory EISDIR, and a missing name ENOENT.
TEST_F(LocateExecutable, NamesWithASlashAreUsedAsTheyAre) {
    program("bin/tool");
    tree.write("bin/data", "x");
    EnvGuard path("PATH", std::nullopt);
    CwdGuard cwd(tree.path("bin"));

    auto rel = locateExecutable("./tool");
    ASSERT_TRUE(rel) << rel.error().text;
    EXPECT_EQ(*rel, tree.path("bin/tool"));
    EXPECT_EQ(locateExecutable("../bin//tool").value(), tree.path("bin/tool"));

    auto data = locateExecutable("./data");
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error().errnum, EACCES);
    auto dir = locateExecutable(tree.root());
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().errnum, EISDIR);
    auto missing = locateExecutable("./none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().errnum, ENOENT);
}

}  // namespace
}  // namespace fg
