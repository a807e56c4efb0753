// getPassword with standard input from a file, a pipe, /dev/null, a closed descriptor and a
// pseudo-terminal. Standard input and error are swapped for the duration of each case.
#include "config/password.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace fg {
namespace {

// Points descriptor TARGET at REPLACEMENT (or closes it when REPLACEMENT is -1) until destroyed.
class FdSwap {
public:
    FdSwap(int target, int replacement) : target_(target), saved_(::dup(target)) {
        if (replacement < 0) {
            ::close(target);
        } else {
            ::dup2(replacement, target);
        }
    }
    ~FdSwap() {
        ::dup2(saved_, target_);
        ::close(saved_);
    }

private:
    int target_;
    int saved_;
};

// An anonymous temporary file holding TEXT, positioned at its start.
class TempFile {
public:
    explicit TempFile(const std::string& text = "") : file_(std::tmpfile()) {
        std::fwrite(text.data(), 1, text.size(), file_);
        std::fflush(file_);
        std::rewind(file_);
    }
    ~TempFile() { std::fclose(file_); }
    int fd() const { return ::fileno(file_); }
    std::string contents() const {
        std::string out;
        char buf[4096];
        ssize_t n;
        off_t off = 0;
        while ((n = ::pread(fd(), buf, sizeof buf, off)) > 0) {
            out.append(buf, static_cast<size_t>(n));
            off += n;
        }
        return out;
    }

private:
    FILE* file_;
};

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
    return n;
}

struct PromptRun {
    PasswordResult result;
    std::string output;  // what went to the output descriptor
    std::string stderrText;
};

// getPassword("Pass: ") with standard input at STDIN_FD (-1: closed).
PromptRun promptWith(int stdinFd, const std::string& prompt = "Pass: ") {
    TempFile out, err;
    PromptRun run;
    {
        FdSwap in(STDIN_FILENO, stdinFd);
        FdSwap errSwap(STDERR_FILENO, err.fd());
        run.result = getPassword(prompt, out.fd());
    }
    run.output = out.contents();
    run.stderrText = err.contents();
    return run;
}

TEST(PasswordTest, ReadsOneTrimmedLineFromAFileWithoutTerminalCommands) {
    struct Case {
        const char* what;
        std::string input;
        std::string text;
        const char* error;  // null: none
    };
    const Case cases[] = {
        {"first line only", "  pass phrase \t\nsecond line\n", "pass phrase", nullptr},
        {"empty line", "\nmore\n", "", nullptr},
        {"carriage return", " secret\r\n", "secret", nullptr},
        {"last line without newline", "  tail  ", "tail", "EOF"},
        {"empty input", "", "", "EOF"},
        {"line longer than the read buffer", std::string(10000, 'p') + "\nx", std::string(10000, 'p'),
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile in(c.input);
        PromptRun run = promptWith(in.fd());
        EXPECT_EQ(run.result.text, c.text);
        if (c.error) {
            ASSERT_TRUE(run.result.error);
            EXPECT_EQ(run.result.error->text, c.error);
        } else {
            EXPECT_FALSE(run.result.error) << run.result.error->text;
        }
        EXPECT_EQ(run.output, "Pass: \n");
        EXPECT_EQ(run.stderrText, "") << "a terminal command ran for a regular file";
    }
}

TEST(PasswordTest, ReadsFromAPipe) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string data = "  from a pipe \nnext line\n";
    ASSERT_EQ(::write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fds[1]);
    PromptRun run = promptWith(fds[0], "");
    ::close(fds[0]);
    EXPECT_EQ(run.result.text, "from a pipe");
    EXPECT_FALSE(run.result.error);
    EXPECT_EQ(run.output, "\n") << "an empty prompt writes nothing but the final line end";
}

TEST(PasswordTest, EndlessLineIsRefused) {
    TempFile in(std::string(200000, 'z'));
    PromptRun run = promptWith(in.fd());
    ASSERT_TRUE(run.result.error);
    EXPECT_NE(run.result.error->text.find("longer than"), std::string::npos);
    EXPECT_EQ(run.output, "Pass: \n");
}

TEST(PasswordTest, NullDeviceRunsBothTerminalCommandsAndMeetsTheEnd) {
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    PromptRun run = promptWith(null);
    ::close(null);
    EXPECT_EQ(run.result.text, "");
    ASSERT_TRUE(run.result.error);
    EXPECT_EQ(run.result.error->text, "EOF");
    EXPECT_EQ(run.output, "Pass: \n");
    // /dev/null is a character device but no terminal: each stty run complains once.
    EXPECT_EQ(count(run.stderrText, "stty"), 2u) << run.stderrText;
}

TEST(PasswordTest, ClosedStandardInputIsAnError) {
    PromptRun run = promptWith(-1);
    ASSERT_TRUE(run.result.error);
    EXPECT_NE(run.result.error->text.find("bad file descriptor"), std::string::npos)
        << run.result.error->text;
    EXPECT_EQ(run.output, "Pass: \n");
}

bool echoOn(int fd) {
    termios t{};
    return ::tcgetattr(fd, &t) == 0 && (t.c_lflag & ECHO) != 0;
}

TEST(PasswordTest, TerminalEchoIsOffWhileTyping) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        GTEST_SKIP() << "no pseudo-terminals here";
    }
    int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    ASSERT_TRUE(echoOn(slave));
    // A non-blocking terminal must still wait for the typed line.
    ::fcntl(slave, F_SETFL, ::fcntl(slave, F_GETFL) | O_NONBLOCK);

    const std::string secret = "typed secret";
    // The typist waits (bounded) until echo is off, then types; giving up closes the terminal,
    // which ends the read with an error.
    std::thread typist([&] {
        for (int i = 0; i < 1000 && echoOn(slave); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (echoOn(slave)) {
            ::close(master);
            master = -1;
            return;
        }
        const std::string line = "  " + secret + "  \n";
        (void)::write(master, line.data(), line.size());
    });
    PasswordResult result;
    {
        FdSwap in(STDIN_FILENO, slave);
        result = getPassword("Enter: ", slave);
    }
    typist.join();
    ASSERT_GE(master, 0) << "echo was never switched off";
    EXPECT_FALSE(result.error) << result.error->text;
    EXPECT_EQ(result.text, secret);
    EXPECT_TRUE(echoOn(slave)) << "echo not switched back on";

    std::string shown;
    char buf[1024];
    pollfd pfd{master, POLLIN, 0};
    while (::poll(&pfd, 1, 100) > 0) {
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        shown.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(shown.find(secret), std::string::npos) << "typed text was echoed: " << shown;
    EXPECT_NE(shown.find("Enter: "), std::string::npos) << shown;
    EXPECT_TRUE(shown.ends_with("\n")) << shown;
    ::close(slave);
    ::close(master);
}

}  // namespace
}  // namespace fg
