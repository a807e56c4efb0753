#include "config/reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "../common/temp_tree.h"
#include "app/options.h"

namespace fg {
namespace {

using testing::CwdGuard;
using testing::EnvGuard;
using testing::literalRegex;
using testing::TempTree;
using testing::ValueGuard;

// HomeDir with HOME unset and PATH holding only a directory of stand-in commands.
class HomeDirTest : public ::testing::Test {
protected:
    TempTree tree;
    EnvGuard home{"HOME", std::nullopt};
    EnvGuard path{"PATH", tree.mkdir("bin")};

    void getent(const std::string& body) { tree.script("bin/getent", body); }
    void sh(const std::string& body) { tree.script("bin/sh", body); }
    void shPrintsHome() {
        sh("[ \"$1\" = -c ] && [ \"$2\" = 'cd && pwd' ] && printf '  /from/sh \\n\\t' || exit 9");
    }
};

TEST_F(HomeDirTest, HomeVariableWinsWhenNotEmpty) {
    getent("echo 'u:x:0:0::/from/getent:/bin/sh'");
    {
        EnvGuard set("HOME", "/custom/home/");
        EXPECT_EQ(HomeDir().value(), "/custom/home/");
    }
    EnvGuard empty("HOME", "");
    EXPECT_EQ(HomeDir().value(), "/from/getent");
}

TEST_F(HomeDirTest, UserDatabaseLineGivesTheSixthField) {
    std::string args = tree.path("args");
    getent("printf '%s %s' \"$1\" \"$2\" > '" + args +
           "'; printf '\\n u:x:0:0:Name, Room:/home/a b:/bin/sh:more\\r\\n'");
    shPrintsHome();
    auto home = HomeDir();
    ASSERT_TRUE(home) << home.error().text;
    EXPECT_EQ(*home, "/home/a b");
    std::ifstream in(args);
    std::string got((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(got, "passwd " + std::to_string(::getuid()));
}

TEST_F(HomeDirTest, AFailingLookupIsTheError) {
    getent("echo 'u:x:0:0::/from/getent:/bin/sh'; exit 2");
    shPrintsHome();
    auto home = HomeDir();
    ASSERT_FALSE(home);
    EXPECT_EQ(home.error().text, "getent: exit status 2");
}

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
        auto home = HomeDir();
        ASSERT_TRUE(home) << name << ": " << home.error().text;
        EXPECT_EQ(*home, "/from/sh") << name;
    }
}

TEST_F(HomeDirTest, ShellFailures) {
    sh("printf '\\n \\t\\r\\n'");
    auto blank = HomeDir();
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().text, "Blank output when reading home directory.");

    sh("echo /from/sh; exit 1");
    auto failed = HomeDir();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "sh: exit status 1");

    ::unlink(tree.path("bin/sh").c_str());
    EXPECT_FALSE(HomeDir());
}

TEST(ExecDir, DirectoryOfTheProgramMadeAbsolute) {
    TempTree tree;
    tree.script("app/bin/prog", "exit 0");
    CwdGuard cwd(tree.path("app"));
    EnvGuard path("PATH", tree.path("app/bin"));
    for (const std::string& name :
         {tree.path("app/bin/prog"), std::string("./bin/prog"), std::string("bin/../bin/prog"),
          std::string("prog")}) {
        ValueGuard<std::string> prog(progName, name);
        auto dir = ExecDir();
        ASSERT_TRUE(dir) << name << ": " << dir.error().text;
        EXPECT_EQ(*dir, tree.path("app/bin")) << name;
    }
    for (const std::string& name : {std::string(""), std::string("./missing"), std::string("bin")}) {
        ValueGuard<std::string> prog(progName, name);
        EXPECT_FALSE(ExecDir()) << name;
    }
}

// Configuration files under a temporary directory.
class ReadConfig : public ::testing::Test {
protected:
    TempTree tree;
    ValueGuard<bool> mono{optMono, true};

    static ConfigCandidate fromDir(const std::string& dir, const std::string& warning) {
        return {[dir] { return Result<std::string>(dir); }, warning, "ferrygate.json"};
    }
    static ConfigCandidate failingDir(const std::string& warning) {
        return {[] { return Result<std::string>(std::unexpected(Error{"no dir here", 0})); },
                warning, "ferrygate.json"};
    }
    static ConfigCandidate fixed(const std::string& path) { return {nullptr, "", path}; }

    // Ends a child process with status 0 when both values are as wanted, else tells them.
    [[noreturn]] static void finishWith(const std::string& path, const std::string& wantPath,
                                        const std::string& user, const std::string& wantUser) {
        if (path == wantPath && user == wantUser) ::_exit(0);
        std::fprintf(stderr, "read %s (user %s), wanted %s (user %s)\n", path.c_str(),
                     user.c_str(), wantPath.c_str(), wantUser.c_str());
        ::_exit(1);
    }

    // Searches in a child of the test, since a failed search ends the process.
    static void expectFound(const std::vector<ConfigCandidate>& candidates,
                            const std::string& wantPath, const std::string& wantUser) {
        auto run = [&] {
            Config cfg;
            std::string found = searchConfig(candidates, cfg);
            finishWith(found, wantPath, cfg.User, wantUser);
        };
        EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "") << wantPath;
    }

    static std::string aborted(const std::string& path, const std::string& detail) {
        return literalRegex("ABORTED: Failed to read configuration file: " + path +
                            ".\n         Error: " + detail + ".\n");
    }
};

TEST_F(ReadConfig, ReadConfigFileErrorsPassUnchanged) {
    Config cfg;
    std::string missing = tree.path("missing.json");
    Status err = cfg.ReadConfigFile(missing);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text, "stat " + missing + ": no such file or directory");
    EXPECT_EQ(err->errnum, ENOENT);

    err = cfg.ReadConfigFile(tree.mkdir("dir.json"));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text, tree.path("dir.json") + " isn't a file");

    std::string bad = tree.write("bad.json", "{\n\"user\": \"a\"\n\"group\": \"b\"\n}");
    err = cfg.ReadConfigFile(bad);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text, "Invalid quotatine mark (\") in line 3 of file " + bad);
}

TEST_F(ReadConfig, AMissingIncludeLeavesTheRecordAlone) {
    Config cfg;
    cfg.User = "before";
    std::string file = tree.write("a.json", "{\"user\": \"after\",\n%parts/none.json\n}");
    Status err = cfg.ReadConfigFile(file);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->errnum, ENOENT);
    EXPECT_EQ(err->text, "stat " + tree.path("parts/none.json") + ": no such file or directory");
    EXPECT_EQ(cfg.User, "before");
}

TEST_F(ReadConfig, DecodesAValidFile) {
    Config cfg;
    std::string file = tree.write("a.json", "{\n  # who\n  \"user\": \"alice\",\n%group.json\n}");
    tree.write("group.json", "  \"group\": \"staff\"");
    Status err = cfg.ReadConfigFile(file);
    ASSERT_FALSE(err) << err->text;
    EXPECT_EQ(cfg.User, "alice");
    EXPECT_EQ(cfg.Group, "staff");

    std::string wrongKind = tree.write("b.json", "{\"user\": 5}");
    Status bad = cfg.ReadConfigFile(wrongKind);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->errnum, 0);
}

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

TEST_F(ReadConfig, SearchFailuresOtherThanMissingFilesAreFatal) {
    std::string valid = tree.write("valid/ferrygate.json", "{\"user\": \"v\"}");
    std::string bad = tree.write("bad/ferrygate.json", "{\n\"user\": \"a\"\n\"group\": \"b\"\n}");
    tree.mkdir("dir/ferrygate.json");
    std::string file = tree.write("file", "x");
    Config cfg;

    EXPECT_EXIT(searchConfig({fromDir(tree.path("bad"), "w"), fixed(valid)}, cfg),
                ::testing::ExitedWithCode(3),
                aborted(bad, "Invalid quotatine mark (\") in line 3 of file " + bad));
    EXPECT_EXIT(searchConfig({fromDir(tree.path("dir"), "w"), fixed(valid)}, cfg),
                ::testing::ExitedWithCode(3),
                aborted(tree.path("dir/ferrygate.json"),
                        tree.path("dir/ferrygate.json") + " isn't a file"));
    EXPECT_EXIT(searchConfig({fromDir(file, "w"), fixed(valid)}, cfg),
                ::testing::ExitedWithCode(3),
                aborted(file + "/ferrygate.json",
                        "stat " + file + "/ferrygate.json: not a directory"));
    std::string wrongKind = tree.write("kind/ferrygate.json", "{\"tunnels\": 5}");
    EXPECT_EXIT(searchConfig({fromDir(tree.path("kind"), "w"), fixed(valid)}, cfg),
                ::testing::ExitedWithCode(3),
                "^" + literalRegex("ABORTED: Failed to read configuration file: " + wrongKind +
                                   ".\n         Error: "));
}

TEST_F(ReadConfig, NothingFoundEndsWithStatusTwo) {
    Config cfg;
    EXPECT_EXIT(searchConfig({failingDir("Failed to fetch home path."),
                              fromDir(tree.path("none"), "Failed to fetch executable path."),
                              fixed(tree.path("etc/config.json"))},
                             cfg),
                ::testing::ExitedWithCode(2),
                "^" + literalRegex("WARNING: Failed to fetch home path.\n         Error: no dir "
                                   "here.\nABORTED: Cannot find configuration file.\n") + "$");
    EXPECT_EXIT(searchConfig({}, cfg), ::testing::ExitedWithCode(2),
                "^" + literalRegex("ABORTED: Cannot find configuration file.\n") + "$");
}

TEST_F(ReadConfig, ConfigOptionIsReadRelativeToTheWorkingDirectory) {
    tree.write("work/conf/a.json", "{\"user\": \"relative\"}");
    CwdGuard cwd(tree.path("work"));
    ValueGuard<std::string> option(optConfig, "conf/a.json");
    // A failed read ends the process, so the reading runs in a child of the test.
    auto run = [] {
        readConfig();
        finishWith(configPath, "conf/a.json", theConfig.User, "relative");
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ReadConfig, ConfigOptionFailuresAreFatalWithoutSearching) {
    // A valid home candidate is there to be found if the option fell back to the search.
    tree.write("home/ferrygate.json", "{\"user\": \"home\"}");
    EnvGuard home("HOME", tree.path("home"));
    tree.mkdir("work/dir.json");
    CwdGuard cwd(tree.path("work"));

    {
        ValueGuard<std::string> option(optConfig, "nothing.json");
        std::string abs = tree.path("work/nothing.json");
        EXPECT_EXIT(readConfig(), ::testing::ExitedWithCode(3),
                    aborted(abs, "stat " + abs + ": no such file or directory"));
    }
    {
        ValueGuard<std::string> option(optConfig, "./dir.json/");
        std::string abs = tree.path("work/dir.json");
        EXPECT_EXIT(readConfig(), ::testing::ExitedWithCode(3),
                    aborted(abs, abs + " isn't a file"));
    }
    {
        // Without a working directory there is no absolute path.
        ValueGuard<std::string> option(optConfig, "conf.json");
        std::string gone = tree.mkdir("gone");
        auto inRemovedDir = [&] {
            if (::chdir(gone.c_str()) != 0 || ::rmdir(gone.c_str()) != 0) ::_exit(99);
            readConfig();
        };
        EXPECT_EXIT(inRemovedDir(), ::testing::ExitedWithCode(1),
                    "^" + literalRegex("ABORTED: Cannot get the absolute path to configuration "
                                       "file: conf.json.\n         Error: getwd: "));
    }
}

}  // namespace
}  // namespace fg
