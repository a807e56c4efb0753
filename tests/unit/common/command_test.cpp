/*
 * Runs real programs through runCommand and checks the captured standard output, or the
 * CommandError when a run fails. The PipeInPlaceOf guard swaps a pipe into this process's own
 * standard input or standard error, so a test can see whether the child read from or wrote to
 * them. TempTree and EnvGuard build a PATH holding a test script. Per-call CommandLimits give a
 * time or output limit, and failures are checked by their text, errnum and notFound flag.
 */
#include "common/command.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "temp_tree.h"

namespace fg {
namespace {

using testing::EnvGuard;
using testing::TempTree;

// Puts one end of a fresh pipe in place of descriptor FD for the guard's lifetime; the test
// holds the other end.
class PipeInPlaceOf {
public:
    // For standard input the pipe's read end takes FD's place and the test keeps the write end.
    // For any other descriptor the write end takes FD's place and the test keeps the read end. The
    // dup in the initializer runs before dup2 replaces FD, so saved_ still refers to the original
    // and the destructor can put it back.
    explicit PipeInPlaceOf(int fd) : fd_(fd), saved_(::dup(fd)) {
        int ends[2];
        EXPECT_EQ(::pipe(ends), 0);
        bool reading = fd == STDIN_FILENO;
        ::dup2(reading ? ends[0] : ends[1], fd);
        ::close(reading ? ends[0] : ends[1]);
        ours_ = reading ? ends[1] : ends[0];
    }
    // Restores the saved descriptor onto FD first, then closes the saved copy and the test's end
    // of the pipe.
    ~PipeInPlaceOf() {
        ::dup2(saved_, fd_);
        ::close(saved_);
        ::close(ours_);
    }
    int ours() const { return ours_; }

private:
    // fd_ is the descriptor replaced, saved_ is the copy of its original, and ours_ is the pipe
    // end the test reads or writes.
    int fd_, saved_, ours_;
};

// If the child inherited our standard error, "noise" would land in the pipe. The test requires the
// pipe to be empty and the output to be exactly the printf text.
TEST(RunCommand, CapturesStandardOutputAndDiscardsStandardError) {
    std::expected<std::string, CommandError> out;
    std::string leaked;
    {
        PipeInPlaceOf err(STDERR_FILENO);
        // printf writes no trailing newline, so the expected "one\ntwo" shows that the output is
        // returned byte for byte, with nothing trimmed or added.
        out = runCommand("sh", {"-c", "printf 'one\\ntwo'; echo noise >&2"});
        ::fcntl(err.ours(), F_SETFL, O_NONBLOCK);
        char buf[64];
        ssize_t n = ::read(err.ours(), buf, sizeof buf);
        if (n > 0) leaked.assign(buf, static_cast<size_t>(n));
    }
    ASSERT_TRUE(out) << out.error().error.text;
    EXPECT_EQ(*out, "one\ntwo");
    EXPECT_EQ(leaked, "");
}

TEST(RunCommand, StandardInputIsEmpty) {
    // Were our own input passed on, cat would copy "leak" and then wait for more until the limit.
    PipeInPlaceOf in(STDIN_FILENO);
    ASSERT_EQ(::write(in.ours(), "leak", 4), 4);
    // The 5000 ms limit only bounds a failing run. With empty input, cat ends at once and prints
    // nothing.
    CommandLimits limits;
    limits.timeLimit = std::chrono::milliseconds(5000);
    auto out = runCommand("cat", {}, limits);
    ASSERT_TRUE(out) << out.error().error.text;
    EXPECT_EQ(*out, "");
}

// $0 is the full path found on PATH, not the bare name. Arguments pass unsplit and unchanged: "a
// b" stays one argument and the empty one is kept, giving "<path>|a b||".
TEST(RunCommand, ArgumentZeroIsTheName) {
    TempTree tree;
    tree.script("bin/show", "printf '%s|' \"$0\" \"$@\"");
    EnvGuard path("PATH", tree.path("bin"));
    auto out = runCommand("show", {"a b", ""});
    ASSERT_TRUE(out) << out.error().error.text;
    EXPECT_EQ(*out, tree.path("bin/show") + "|a b||");
}

TEST(RunCommand, FailuresAreTold) {
    // A non-zero exit is an error even when output was written, with the text "<name>: exit status
    // <n>".
    auto status = runCommand("sh", {"-c", "echo partial; exit 3"});
    ASSERT_FALSE(status);
    EXPECT_FALSE(status.error().notFound);
    EXPECT_EQ(status.error().error.text, "sh: exit status 3");

    // The shell sends SIGKILL to itself, and the text names the signal: "sh: signal: Killed".
    auto signal = runCommand("sh", {"-c", "kill -9 $$"});
    ASSERT_FALSE(signal);
    EXPECT_FALSE(signal.error().notFound);
    EXPECT_EQ(signal.error().error.text, "sh: signal: Killed");

    // notFound is set only when the program cannot be located, not when it runs and fails.
    auto missing = runCommand("fg-no-such-command", {});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().notFound);
}

TEST(RunCommand, LimitsEndARunawayCommand) {
    CommandLimits quick;
    quick.timeLimit = std::chrono::milliseconds(300);
    // Both time-limit cases end with errnum ETIMEDOUT, not with a signal or exit-status error.
    auto slow = runCommand("sh", {"-c", "sleep 20"}, quick);
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().error.errnum, ETIMEDOUT);

    // Closing its output does not let a command outlast the limit either.
    auto detached = runCommand("sh", {"-c", "exec >&-; sleep 20"}, quick);
    ASSERT_FALSE(detached);
    EXPECT_EQ(detached.error().error.errnum, ETIMEDOUT);

    CommandLimits small;
    // 100000 bytes against a 1000-byte limit. The run fails with a message naming the limit, not
    // with a truncated result.
    small.outputLimit = 1000;
    auto chatty = runCommand("sh", {"-c", "head -c 100000 /dev/zero"}, small);
    ASSERT_FALSE(chatty);
    EXPECT_NE(chatty.error().error.text.find("output longer than 1000 bytes"), std::string::npos);
}

}  // namespace
}  // namespace fg
