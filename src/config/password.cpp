#include "config/password.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/format.h"
#include "common/revision.h"
#include "common/trim.h"

namespace fg {

static RevisionMarker revision("$Rev: 5546 $");

namespace {

constexpr size_t kReadBuffer = 4096;
// A pass phrase line longer than this is refused, so that endless input without a line end
// (a character device such as /dev/zero as standard input) cannot exhaust memory.
constexpr size_t kMaxLine = 64 * 1024;

void makeBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) != 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// Runs "/bin/stty ARG" on our own standard descriptors, with an empty environment, and waits for
// it. Its exit status is not looked at: its complaints go straight to standard error.
Status runStty(const char* arg) {
    posix_spawnattr_t attr;
    if (int rc = ::posix_spawnattr_init(&attr); rc != 0) return sysError("start", "/bin/stty", rc);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);  // ignored in this process, not in the command
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setsigdefault(&attr, &defaults);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    char name[] = "stty";
    std::string argument = arg;
    char* argv[] = {name, argument.data(), nullptr};
    char* envp[] = {nullptr};
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, "/bin/stty", nullptr, &attr, argv, envp);
    ::posix_spawnattr_destroy(&attr);
    if (rc != 0) return sysError("start", "/bin/stty", rc);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return sysError("wait", "/bin/stty", errno);
    }
    return std::nullopt;
}

// Appends standard input to LINE up to and including the first "\n", reading in chunks of at
// most kReadBuffer bytes. The end of input is the error "EOF".
Status readLine(std::string& line) {
    char buf[kReadBuffer];
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {  // non-blocking input: wait for it
                pollfd pfd{STDIN_FILENO, POLLIN, 0};
                if (::poll(&pfd, 1, -1) >= 0 || errno == EINTR) continue;
            }
            return sysError("read", "/dev/stdin", errno);
        }
        if (n == 0) return Error{"EOF", 0};
        std::string_view chunk(buf, static_cast<size_t>(n));
        size_t newline = chunk.find('\n');
        line.append(chunk.substr(0, newline == std::string_view::npos ? chunk.size() : newline + 1));
        if (newline != std::string_view::npos) return std::nullopt;
        if (line.size() > kMaxLine) {
            return Error{"pass phrase line longer than " + std::to_string(kMaxLine) + " bytes", 0};
        }
    }
}

PasswordResult readPassphrase() {
    struct stat st{};
    if (::fstat(STDIN_FILENO, &st) != 0) return {"", sysError("stat", "/dev/stdin", errno)};

    std::string line;
    Status error;
    if (S_ISCHR(st.st_mode)) {
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) makeBlocking(fd);
        if (Status err = runStty("-echo")) return {"", err};
        Status readError = readLine(line);
        Status sttyError = runStty("echo");
        error = readError ? readError : sttyError;
    } else {
        error = readLine(line);
    }
    return {std::string(trimSpace(line)), error};
}

}  // namespace

PasswordResult getPassword(const std::string& prompt, int outFd) {
    if (!prompt.empty()) writeAll(outFd, prompt);
    PasswordResult result = readPassphrase();
    writeAll(outFd, "\n");  // the typed line was not echoed, so move the terminal on
    return result;
}

}  // namespace fg
