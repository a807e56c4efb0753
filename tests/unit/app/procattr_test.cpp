/*
 * Tests the hand-off temporary file helpers and spawnProcess. The HandoffFile fixture gives each
 * test a fresh directory tree with TMPDIR pointing into it. Its tests check createTempByData
 * (name, content, exact mode, owner, errors) and which paths and names deleteTempFiles removes.
 * The SpawnProcess tests start real children and check that stray descriptors do not reach them,
 * and that exec or setuid failures come back as errors with the child already reaped.
 */
#include "app/handoff_file.h"
#include "app/procattr.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace fg {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode, so embedded NUL bytes come back unchanged.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A scratch area with a temporary directory (set as TMPDIR) and a directory outside it; TMPDIR,
// the umask and the working directory are restored afterwards.
class HandoffFile : public ::testing::Test {
protected:
    // mkdtemp replaces the X's in place, so base holds the unique directory path afterwards.
    void SetUp() override {
        char base[] = "/tmp/fg-handoff-XXXXXX";
        ASSERT_NE(::mkdtemp(base), nullptr);
        root_ = base;
        tmp_ = root_ + "/tmp";
        outside_ = root_ + "/tmpx";  // shares the temporary directory's name as a prefix
        fs::create_directory(tmp_);
        fs::create_directory(outside_);
        // hadTmp_ tells an unset TMPDIR from an empty one, so TearDown can restore exactly the
        // earlier state.
        if (const char* t = std::getenv("TMPDIR")) savedTmp_ = t;
        hadTmp_ = std::getenv("TMPDIR") != nullptr;
        savedUmask_ = ::umask(022);
        savedCwd_ = fs::current_path();
        setTmp(tmp_);
    }
    // The working directory goes back before remove_all, because the delete test changes into
    // root_.
    void TearDown() override {
        fs::current_path(savedCwd_);
        ::umask(savedUmask_);
        if (hadTmp_) ::setenv("TMPDIR", savedTmp_.c_str(), 1);
        else ::unsetenv("TMPDIR");
        fs::remove_all(root_);
    }
    static void setTmp(const std::string& dir) { ::setenv("TMPDIR", dir.c_str(), 1); }
    static std::string touch(const std::string& path) {
        std::ofstream(path) << "x";
        return path;
    }

    std::string root_, tmp_, outside_;

private:
    std::string savedTmp_;
    bool hadTmp_ = false;
    mode_t savedUmask_ = 022;
    fs::path savedCwd_;
};

// Runs with TMPDIR both with and without a trailing slash. The path must still be tmp_ +
// "/ferrygate-" followed by decimal digits no greater than 4294967295. The content, including the
// NUL and the bytes after it, must read back whole.
TEST_F(HandoffFile, CreatedInTmpdirWithOneSlashAndTheWholeContent) {
    const std::string data = std::string("{\n \"user\": \"a\"\n}") + '\0' + "tail";
    for (const std::string& dir : {tmp_, tmp_ + "/"}) {
        SCOPED_TRACE(dir);
        setTmp(dir);
        TempFileResult r = createTempByData(data, 0600, ::getuid(), ::getgid(), "ferrygate-");
        ASSERT_FALSE(r.error) << r.error->text;
        const std::string want = tmp_ + "/ferrygate-";
        ASSERT_EQ(r.path.substr(0, want.size()), want);
        const std::string digits = r.path.substr(want.size());
        ASSERT_FALSE(digits.empty());
        EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << r.path;
        EXPECT_LE(std::stoull(digits), 0xffffffffull);
        EXPECT_EQ(slurp(r.path), data);
    }
}

// Under masks 0, 0777 and 022 the file must still be a regular file, checked with lstat, whose
// permission bits are exactly 0600.
TEST_F(HandoffFile, ModeIsExactWhateverTheUmask) {
    for (mode_t mask : {mode_t(0), mode_t(0777), mode_t(022)}) {
        SCOPED_TRACE(mask);
        ::umask(mask);
        TempFileResult r = createTempByData("x", 0600, ::getuid(), ::getgid(), "ferrygate-");
        ASSERT_FALSE(r.error) << r.error->text;
        struct stat st{};
        ASSERT_EQ(::lstat(r.path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

// Skipped unless the effective user is the superuser; the file must then carry exactly the uid and
// gid passed in.
TEST_F(HandoffFile, OwnedByTheGivenUserAndGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs the superuser";
    TempFileResult r = createTempByData("x", 0600, 65534, 65533, "ferrygate-");
    ASSERT_FALSE(r.error) << r.error->text;
    struct stat st{};
    ASSERT_EQ(::stat(r.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65533u);
}

TEST_F(HandoffFile, MissingTmpdirGivesAnErrorAndNoPath) {
    setTmp(root_ + "/does-not-exist");
    TempFileResult r = createTempByData("x", 0600, ::getuid(), ::getgid(), "ferrygate-");
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->errnum, ENOENT);
    EXPECT_EQ(r.path, "");
}

// An empty TMPDIR falls back to /tmp, outside the fixture's tree, so the file is unlinked here by
// hand.
TEST_F(HandoffFile, UnsetOrEmptyTmpdirMeansSlashTmp) {
    ::setenv("TMPDIR", "", 1);
    TempFileResult r = createTempByData("x", 0600, ::getuid(), ::getgid(), "fg-unit-");
    ASSERT_FALSE(r.error) << r.error->text;
    EXPECT_EQ(r.path.rfind("/tmp/fg-unit-", 0), 0u) << r.path;
    ::unlink(r.path.c_str());
}

// SIGXFSZ is ignored first, because exceeding RLIMIT_FSIZE would otherwise deliver it and end the
// test process; with it ignored, the write fails with EFBIG. The limit and the handler are put
// back before any assertion, so a failing ASSERT cannot leave them changed.
TEST_F(HandoffFile, FailedWriteStillGivesThePathOfTheCreatedFile) {
    // A file size limit of one byte makes the second write fail with EFBIG.
    struct sigaction ignore{}, old{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
    struct rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit tiny = saved;
    tiny.rlim_cur = 1;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    TempFileResult r =
        createTempByData("more than one byte", 0600, ::getuid(), ::getgid(), "ferrygate-");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &old, nullptr);

    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->errnum, EFBIG);
    EXPECT_FALSE(r.path.empty());
    EXPECT_TRUE(fs::exists(r.path));
}

// Each case creates file, points TMPDIR at tmpdir and passes arg; the call must report no error,
// and removed says whether file must be gone. Only a file directly in TMPDIR counts, named as the
// prefix plus a decimal number with no leading zero and no sign, up to 4294967295; "ferrygate-0"
// goes, "ferrygate-01" and "ferrygate-4294967296" stay.
TEST_F(HandoffFile, DeleteRemovesOnlyHandOffNamesDirectlyInsideTheTemporaryDirectory) {
    struct Case {
        std::string name;
        std::string tmpdir;
        std::string file;  // created before the call
        std::string arg;   // what deleteTempFiles is given
        bool removed;
    };
    const std::string inFile = tmp_ + "/ferrygate-1";
    const std::string outFile = outside_ + "/ferrygate-1";
    // A file of the temporary directory, given by its full path.
    auto named = [&](const std::string& name, bool removed) {
        return Case{name, tmp_, tmp_ + "/" + name, tmp_ + "/" + name, removed};
    };
    fs::create_directory(tmp_ + "/sub");
    const std::vector<Case> cases = {
        {"inside", tmp_, inFile, inFile, true},
        {"inside, TMPDIR with trailing slashes", tmp_ + "//", inFile, inFile, true},
        {"inside, doubled slash and dot in the path", tmp_, inFile, tmp_ + "//./ferrygate-1", true},
        {"inside, relative path", tmp_, inFile, "tmp/ferrygate-1", true},
        {"outside, directory sharing the prefix", tmp_, outFile, outFile, false},
        {"outside, .. escape", tmp_, outFile, tmp_ + "/../tmpx/ferrygate-1", false},
        {"outside, prefix without the slash", tmp_, outFile, tmp_ + "x/ferrygate-1", false},
        {"a subdirectory of the temporary directory", tmp_, tmp_ + "/sub/ferrygate-1",
         tmp_ + "/sub/ferrygate-1", false},
        named("ferrygate-0", true),
        named("ferrygate-4294967295", true),
        // A user's own files in the temporary directory.
        named("config.json", false),
        named("ferrygate.json", false),
        named("ferrygate-1.json", false),
        named("ferrygate-", false),
        named("ferrygate-01", false),
        named("ferrygate-4294967296", false),
        named("ferrygate-99999999999", false),
        named("ferrygate--1", false),
        named("ferrygate-+1", false),
        named("ferrygate- 1", false),
        named("fg-1", false),
        named("my-ferrygate-1", false),
    };
    // The relative case "tmp/ferrygate-1" resolves against root_, so the working directory is set
    // there first.
    fs::current_path(root_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setTmp(c.tmpdir);
        touch(c.file);
        Status err = deleteTempFiles(c.arg, "ferrygate-");
        EXPECT_FALSE(err) << err->text;
        EXPECT_EQ(!fs::exists(c.file), c.removed);
        fs::remove(c.file);
    }
}

// Each prefix is tried against the other: a file made under one prefix must survive a delete under
// the other, and both calls report no error.
TEST_F(HandoffFile, DeleteRemovesWhatCreateMadeWithTheSamePrefix) {
    const std::pair<const char*, const char*> prefixes[] = {{"ferrygate-", "fg-unit-"},
                                                            {"fg-unit-", "ferrygate-"}};
    for (const auto& [prefix, other] : prefixes) {
        SCOPED_TRACE(prefix);
        TempFileResult r = createTempByData("x", 0600, ::getuid(), ::getgid(), prefix);
        ASSERT_FALSE(r.error) << r.error->text;
        EXPECT_FALSE(deleteTempFiles(r.path, other));
        EXPECT_TRUE(fs::exists(r.path)) << "removed under another prefix";
        EXPECT_FALSE(deleteTempFiles(r.path, prefix));
        EXPECT_FALSE(fs::exists(r.path));
    }
}

// A well-formed name inside the directory that does not exist is an ENOENT error, while a name
// that does not match is left alone without one.
TEST_F(HandoffFile, DeleteOfAMissingFileInsideReportsTheError) {
    Status err = deleteTempFiles(tmp_ + "/ferrygate-404", "ferrygate-");
    ASSERT_TRUE(err);
    EXPECT_EQ(err->errnum, ENOENT);
}

// The directory itself, bare, with a trailing slash or with "/.", gives no error and stays in
// place.
TEST_F(HandoffFile, DeleteNeverRemovesTheTemporaryDirectoryItself) {
    for (const std::string& arg : {tmp_, tmp_ + "/", tmp_ + "/."}) {
        SCOPED_TRACE(arg);
        EXPECT_FALSE(deleteTempFiles(arg, "ferrygate-"));
        EXPECT_TRUE(fs::is_directory(tmp_));
    }
}

// Waits (bounded) for PID and gives its exit status, or -1.
int waitExit(pid_t pid) {
    // Polls up to 500 times with 10 ms pauses, about five seconds, then kills and reaps the child
    // so none is left behind. A child ended by a signal also gives -1.
    for (int i = 0; i < 500; ++i) {
        int st = 0;
        pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

// Keeps the caller's own uid and gid, so the spawn needs no privilege to change identity.
ProcAttr selfAttr(std::vector<std::string> argv) {
    return ProcAttr{std::move(argv), static_cast<uint32_t>(::getuid()),
                    static_cast<uint32_t>(::getgid()), false};
}

// The shell exits 3 if the leaked descriptor number is open in the child and 4 if standard error
// is missing, so only 0 passes. The leaked descriptor is closed only after the spawn.
TEST(SpawnProcess, NoDescriptorButTheStandardOnesReachesTheChild) {
    int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 3);
    const std::string fd = std::to_string(leaked);
    auto pid = spawnProcess(selfAttr({"/bin/sh", "-c",
                                      "[ -e /proc/self/fd/" + fd + " ] && exit 3; "
                                      "[ -e /proc/self/fd/2 ] || exit 4; exit 0"}));
    ::close(leaked);
    ASSERT_TRUE(pid) << pid.error().text;
    EXPECT_EQ(waitExit(*pid), 0);
}

// waitpid(-1) failing with ECHILD shows that no child remains, so spawnProcess reaped the failed
// one itself.
TEST(SpawnProcess, FailedExecIsReportedAndTheChildReaped) {
    auto pid = spawnProcess(selfAttr({"/nonexistent/ferrygate", "--daemon"}));
    ASSERT_FALSE(pid);
    EXPECT_EQ(pid.error().errnum, ENOENT);
    EXPECT_EQ(pid.error().text, "exec /nonexistent/ferrygate: no such file or directory");
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // nothing left to reap
    EXPECT_EQ(errno, ECHILD);
}

TEST(SpawnProcess, RefusedIdentityChangeIsReportedAndTheChildReaped) {
    // Run as an unprivileged user (a forked helper drops to "nobody" when we are the superuser),
    // then ask for user id 0: the child's setuid fails and the parent hears of it.
    pid_t helper = ::fork();
    ASSERT_GE(helper, 0);
    // The checks run inside the helper and report through _exit codes, whose meanings the message
    // below lists. _exit skips the exit handlers the helper inherited from the test process.
    if (helper == 0) {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 ||
                                 ::setuid(65534) != 0)) {
            ::_exit(10);
        }
        ProcAttr attr = selfAttr({"/bin/true"});
        attr.uid = 0;
        auto pid = spawnProcess(attr);
        if (pid) ::_exit(11);
        if (pid.error().text != "setuid: operation not permitted") ::_exit(12);
        if (::waitpid(-1, nullptr, WNOHANG) != -1 || errno != ECHILD) ::_exit(13);
        ::_exit(0);
    }
    EXPECT_EQ(waitExit(helper), 0) << "10: no drop, 11: started, 12: wrong text, 13: not reaped";
}

}  // namespace
}  // namespace fg
