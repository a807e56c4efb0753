/*
 * Tests how the reader finds the home directory, the program's directory and a configuration file.
 * homeDir tries HOME, then `getent passwd <uid>`, then `sh -c 'cd && pwd'`, with both commands
 * written as scripts in a temporary bin that is alone on PATH. searchConfig walks ConfigCandidate
 * entries in order, skipping candidates whose file is missing and turning other failures into
 * fatal Outcome errors whose exit code and text are compared through fatalText. readConfig reads
 * an explicitly given path without searching. The guard objects restore environment variables and
 * the working directory when they go out of scope.
 */
#include "config/reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "../common/temp_tree.h"

namespace fg {
namespace {

using testing::CwdGuard;
using testing::EnvGuard;
using testing::literalRegex;
using testing::TempTree;
using testing::ValueGuard;

// homeDir with HOME unset and PATH holding only a directory of stand-in commands.
class HomeDirTest : public ::testing::Test {
protected:
    // Members initialise in declaration order, so the tree exists before path creates its bin
    // directory and puts it on PATH.
    TempTree tree;
    // HOME is unset, so lookups start at getent.
    EnvGuard home{"HOME", std::nullopt};
    EnvGuard path{"PATH", tree.mkdir("bin")};

    void getent(const std::string& body) { tree.script("bin/getent", body); }
    void sh(const std::string& body) { tree.script("bin/sh", body); }
    // The script answers only the exact arguments -c and "cd && pwd" and exits 9 otherwise. The
    // blanks around its output check that the result is trimmed to "/from/sh".
    void shPrintsHome() {
        sh("[ \"$1\" = -c ] && [ \"$2\" = 'cd && pwd' ] && printf '  /from/sh \\n\\t' || exit 9");
    }
};

// A non-empty HOME is returned as is, trailing slash included. An empty HOME counts as unset, so
// the getent line's sixth field is used.
TEST_F(HomeDirTest, HomeVariableWinsWhenNotEmpty) {
    getent("echo 'u:x:0:0::/from/getent:/bin/sh'");
    {
        EnvGuard set("HOME", "/custom/home/");
        EXPECT_EQ(homeDir().value(), "/custom/home/");
    }
    EnvGuard empty("HOME", "");
    EXPECT_EQ(homeDir().value(), "/from/getent");
}

// getent receives "passwd" and the current uid, which the script records in a file. The leading
// blank line, the leading space, the comma in the fifth field, the extra seventh field and the
// trailing CR LF all leave the sixth field "/home/a b" intact, inner space included.
TEST_F(HomeDirTest, UserDatabaseLineGivesTheSixthField) {
    std::string args = tree.path("args");
    getent("printf '%s %s' \"$1\" \"$2\" > '" + args +
           "'; printf '\\n u:x:0:0:Name, Room:/home/a b:/bin/sh:more\\r\\n'");
    shPrintsHome();
    auto home = homeDir();
    ASSERT_TRUE(home) << home.error().text;
    EXPECT_EQ(*home, "/home/a b");
    std::ifstream in(args);
    std::string got((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(got, "passwd " + std::to_string(::getuid()));
}

// A non-zero getent exit is the error even though getent printed a usable line and sh would have
// answered.
TEST_F(HomeDirTest, AFailingLookupIsTheError) {
    getent("echo 'u:x:0:0::/from/getent:/bin/sh'; exit 2");
    shPrintsHome();
    auto home = homeDir();
    ASSERT_FALSE(home);
    EXPECT_EQ(home.error().text, "getent: exit status 2");
}

// Each case first removes getent. A missing command, blank output, fewer than six fields or an
// empty sixth field all fall through to sh.
TEST_F(HomeDirTest, FallsBackToTheShell) {
    const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
        {"no getent", std::nullopt},
        {"blank output", "printf ' \\n\\t'"},
        {"fewer than six fields", "echo 'u:x:0:0:gecos'"},
        {"an empty sixth field", "echo 'u:x:0:0:gecos::/bin/sh'"},
    };
    shPrintsHome();
    for (const auto& [name, body] : cases) {
        ::unlink(tree.path("bin/getent").c_str());
        if (body) getent(*body);
        auto home = homeDir();
        ASSERT_TRUE(home) << name << ": " << home.error().text;
        EXPECT_EQ(*home, "/from/sh") << name;
    }
}

// getent is never written in this test, so every lookup reaches sh. Blank output is an error, a
// non-zero exit fails despite printed text, and a missing sh fails too.
TEST_F(HomeDirTest, ShellFailures) {
    sh("printf '\\n \\t\\r\\n'");
    auto blank = homeDir();
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().text, "Blank output when reading home directory.");

    sh("echo /from/sh; exit 1");
    auto failed = homeDir();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "sh: exit status 1");

    ::unlink(tree.path("bin/sh").c_str());
    EXPECT_FALSE(homeDir());
}

// An absolute name, relative names with "./" or "..", and a bare name found on PATH all give the
// absolute app/bin. The empty name, a missing file and "bin" all fail.
TEST(ExecDir, DirectoryOfTheProgramMadeAbsolute) {
    TempTree tree;
    tree.script("app/bin/prog", "exit 0");
    CwdGuard cwd(tree.path("app"));
    EnvGuard path("PATH", tree.path("app/bin"));
    for (const std::string& name :
         {tree.path("app/bin/prog"), std::string("./bin/prog"), std::string("bin/../bin/prog"),
          std::string("prog")}) {
        auto dir = execDir(name);
        ASSERT_TRUE(dir) << name << ": " << dir.error().text;
        EXPECT_EQ(*dir, tree.path("app/bin")) << name;
    }
    for (const std::string& name : {std::string(""), std::string("./missing"), std::string("bin")}) {
        EXPECT_FALSE(execDir(name)) << name;
    }
}

// Configuration files under a temporary directory.
class ReadConfig : public ::testing::Test {
protected:
    TempTree tree;
    const Reporter reporter{true};

    // A candidate whose directory function yields dir; the search looks for ferrygate.json there
    // and keeps the warning text. failingDir's function returns an error instead, and fixed has no
    // function and uses its path as given.
    static ConfigCandidate fromDir(const std::string& dir, const std::string& warning) {
        return {[dir] { return Result<std::string>(dir); }, warning, "ferrygate.json"};
    }
    static ConfigCandidate failingDir(const std::string& warning) {
        return {[] { return Result<std::string>(std::unexpected(Error{"no dir here", 0})); },
                warning, "ferrygate.json"};
    }
    static ConfigCandidate fixed(const std::string& path) { return {nullptr, "", path}; }

    // Runs the search and checks both the path it returns and that the found file's user was
    // decoded into cfg.
    void expectFound(const std::vector<ConfigCandidate>& candidates, const std::string& wantPath,
                     const std::string& wantUser) {
        Config cfg;
        Outcome<std::string> found = searchConfig(candidates, cfg, reporter);
        ASSERT_TRUE(found) << fatalText(found.error(), true);
        EXPECT_EQ(*found, wantPath);
        EXPECT_EQ(cfg.User, wantUser) << wantPath;
    }

    // The fatal line OUTCOME reports, in mono, and its exit status.
    template <class T>
    static std::pair<int, std::string> fatalOf(const Outcome<T>& outcome) {
        // -1 stands for a success, which has no exit code.
        if (outcome) return {-1, "no fatal outcome"};
        return {outcome.error().exitCode, fatalText(outcome.error(), true)};
    }

    // Builds the two-line fatal text that the search and readConfig print for a file that exists
    // but can't be read.
    static std::string aborted(const std::string& path, const std::string& detail) {
        return "ABORTED: Failed to read configuration file: " + path + ".\n         Error: " +
               detail + ".\n";
    }
};

// readFile returns a Status that is set only on failure. Stat errors keep both their text and
// errno, and directory and syntax errors arrive with the same text preprocessJson gives.
TEST_F(ReadConfig, ReadConfigFileErrorsPassUnchanged) {
    Config cfg;
    std::string missing = tree.path("missing.json");
    Status err = cfg.readFile(missing);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text, "stat " + missing + ": no such file or directory");
    EXPECT_EQ(err->errnum, ENOENT);

    err = cfg.readFile(tree.mkdir("dir.json"));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text, tree.path("dir.json") + " isn't a file");

    std::string bad = tree.write("bad.json", "{\n\"user\": \"a\"\n\"group\": \"b\"\n}");
    err = cfg.readFile(bad);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text, "Invalid quotatine mark (\") in line 3 of file " + bad);
}

// The record is untouched: User stays "before" even though the text sets "after" ahead of the
// failing include, because decoding never starts when preprocessing fails.
TEST_F(ReadConfig, AMissingIncludeLeavesTheRecordAlone) {
    Config cfg;
    cfg.User = "before";
    std::string file = tree.write("a.json", "{\"user\": \"after\",\n%parts/none.json\n}");
    Status err = cfg.readFile(file);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->errnum, ENOENT);
    EXPECT_EQ(err->text, "stat " + tree.path("parts/none.json") + ": no such file or directory");
    EXPECT_EQ(cfg.User, "before");
}

// Comments and includes work through readFile. A value of the wrong JSON kind fails with errnum 0.
TEST_F(ReadConfig, DecodesAValidFile) {
    Config cfg;
    std::string file = tree.write("a.json", "{\n  # who\n  \"user\": \"alice\",\n%group.json\n}");
    tree.write("group.json", "  \"group\": \"staff\"");
    Status err = cfg.readFile(file);
    ASSERT_FALSE(err) << err->text;
    EXPECT_EQ(cfg.User, "alice");
    EXPECT_EQ(cfg.Group, "staff");

    std::string wrongKind = tree.write("b.json", "{\"user\": 5}");
    Status bad = cfg.readFile(wrongKind);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->errnum, 0);
}

// The home directory has no file and exec's file fails only through a missing include. Both count
// as missing and are skipped, so the fixed etc path is found and later is never read. In the
// second search, "home/./" comes back as the clean path of home's file.
TEST_F(ReadConfig, SearchSkipsMissingCandidatesInOrder) {
    tree.mkdir("home");
    tree.write("exec/ferrygate.json", "{\"user\": \"exec\",\n%missing/part.json\n}");
    std::string etc = tree.write("etc/config.json", "{\"user\": \"etc\"}");
    tree.write("later/ferrygate.json", "{\"user\": \"later\"}");
    expectFound({fromDir(tree.path("home"), "w1"), fromDir(tree.path("exec"), "w2"), fixed(etc),
                 fromDir(tree.path("later"), "w3")},
                etc, "etc");

    std::string first = tree.write("home/ferrygate.json", "{\"user\": \"home\"}");
    expectFound({fromDir(tree.path("home/./"), "w1"), fixed(etc)}, first, "home");
}

// Any failure other than a missing file aborts with exit code 3, even with a valid fixed candidate
// next: a syntax error, a directory, a file used as a directory (not a directory) and a wrong
// value kind.
TEST_F(ReadConfig, SearchFailuresOtherThanMissingFilesAreFatal) {
    std::string valid = tree.write("valid/ferrygate.json", "{\"user\": \"v\"}");
    std::string bad = tree.write("bad/ferrygate.json", "{\n\"user\": \"a\"\n\"group\": \"b\"\n}");
    tree.mkdir("dir/ferrygate.json");
    std::string file = tree.write("file", "x");
    Config cfg;
    using Want = std::pair<int, std::string>;

    EXPECT_EQ(fatalOf(searchConfig({fromDir(tree.path("bad"), "w"), fixed(valid)}, cfg, reporter)),
              Want(3, aborted(bad, "Invalid quotatine mark (\") in line 3 of file " + bad)));
    EXPECT_EQ(fatalOf(searchConfig({fromDir(tree.path("dir"), "w"), fixed(valid)}, cfg, reporter)),
              Want(3, aborted(tree.path("dir/ferrygate.json"),
                              tree.path("dir/ferrygate.json") + " isn't a file")));
    EXPECT_EQ(fatalOf(searchConfig({fromDir(file, "w"), fixed(valid)}, cfg, reporter)),
              Want(3, aborted(file + "/ferrygate.json",
                              "stat " + file + "/ferrygate.json: not a directory")));
    // The decoder's own message isn't fixed here, so only the start of the line is compared.
    std::string wrongKind = tree.write("kind/ferrygate.json", "{\"tunnels\": 5}");
    auto [code, line] =
        fatalOf(searchConfig({fromDir(tree.path("kind"), "w"), fixed(valid)}, cfg, reporter));
    EXPECT_EQ(code, 3);
    EXPECT_TRUE(line.starts_with("ABORTED: Failed to read configuration file: " + wrongKind +
                                 ".\n         Error: "))
        << line;
}

// The failing directory function prints its warning and error to stderr and the search moves on. A
// missing file in the second candidate prints nothing. When nothing is found, or the list is
// empty, the exit code is 2.
TEST_F(ReadConfig, NothingFoundEndsWithStatusTwo) {
    Config cfg;
    using Want = std::pair<int, std::string>;
    ::testing::internal::CaptureStderr();
    auto found = searchConfig({failingDir("Failed to fetch home path."),
                               fromDir(tree.path("none"), "Failed to fetch executable path."),
                               fixed(tree.path("etc/config.json"))},
                              cfg, reporter);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "WARNING: Failed to fetch home path.\n         Error: no dir here.\n");
    EXPECT_EQ(fatalOf(found), Want(2, "ABORTED: Cannot find configuration file.\n"));
    EXPECT_EQ(fatalOf(searchConfig({}, cfg, reporter)),
              Want(2, "ABORTED: Cannot find configuration file.\n"));
}

// The given path is read relative to the working directory and returned as given, not made
// absolute.
TEST_F(ReadConfig, ConfigOptionIsReadRelativeToTheWorkingDirectory) {
    tree.write("work/conf/a.json", "{\"user\": \"relative\"}");
    CwdGuard cwd(tree.path("work"));
    Outcome<ConfigFile> file = readConfig("conf/a.json", "", reporter);
    ASSERT_TRUE(file) << fatalText(file.error(), true);
    EXPECT_EQ(file->path, "conf/a.json");
    EXPECT_EQ(file->config.User, "relative");
}

// Explicit-path failures end with exit code 3 and name the absolute path: "./dir.json/" is
// reported as work/dir.json. The home candidate is never used.
TEST_F(ReadConfig, ConfigOptionFailuresAreFatalWithoutSearching) {
    // A valid home candidate is there to be found if the option fell back to the search.
    tree.write("home/ferrygate.json", "{\"user\": \"home\"}");
    EnvGuard home("HOME", tree.path("home"));
    tree.mkdir("work/dir.json");
    CwdGuard cwd(tree.path("work"));
    using Want = std::pair<int, std::string>;

    {
        std::string abs = tree.path("work/nothing.json");
        EXPECT_EQ(fatalOf(readConfig("nothing.json", "", reporter)),
                  Want(3, aborted(abs, "stat " + abs + ": no such file or directory")));
    }
    {
        std::string abs = tree.path("work/dir.json");
        EXPECT_EQ(fatalOf(readConfig("./dir.json/", "", reporter)),
                  Want(3, aborted(abs, abs + " isn't a file")));
    }
    {
        // Without a working directory there is no absolute path.
        std::string gone = tree.mkdir("gone");
        CwdGuard inGone(gone);
        // Removing the directory while inside it leaves no working directory to resolve against,
        // giving exit code 1 with a getwd error.
        ASSERT_EQ(::rmdir(gone.c_str()), 0);
        auto [code, line] = fatalOf(readConfig("conf.json", "", reporter));
        EXPECT_EQ(code, 1);
        EXPECT_TRUE(line.starts_with("ABORTED: Cannot get the absolute path to configuration "
                                     "file: conf.json.\n         Error: getwd: "))
            << line;
    }
}

}  // namespace
}  // namespace fg
