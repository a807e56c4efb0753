/*
 * Runs an external command with posix_spawn and reads its standard output through a pipe until end
 * of file, then collects its exit status. One deadline, set right after the spawn, covers both the
 * reading and the wait, and output is capped at the caller's byte limit. ChildProcess owns the
 * child from the spawn on, so any early return kills and reaps it. Failures come back as a
 * CommandError whose notFound flag is set only when the name did not resolve.
 */
#include "common/command.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "common/paths.h"
#include "common/unique_fd.h"

// The parent's environment, passed as it is to posix_spawn.
extern char** environ;

namespace fg {

namespace {

using Clock = std::chrono::steady_clock;

// A started child: killed and reaped when dropped before it was waited for.
class ChildProcess {
public:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Runs for a child not yet reaped, as after a timeout or a read failure: SIGKILL ends it and
    // the blocking reap clears it before the object is gone.
    ~ChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            reap(0);
        }
    }

    // Waits for the child to end, polling until DEADLINE; gives its wait status, or TIMEDOUT
    // when it is still running then (it is killed when dropped).
    Result<int> waitUntil(Clock::time_point deadline, const Error& timedOut) {
        for (;;) {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return status;
            }
            // On a waitpid error other than EINTR the pid is dropped, so the destructor sends no
            // kill to it.
            if (r < 0 && errno != EINTR) {
                Error err = sysError("wait for process", std::to_string(pid_), errno);
                pid_ = -1;
                return std::unexpected(err);
            }
            if (Clock::now() >= deadline) return std::unexpected(timedOut);
            struct timespec pause{0, 5'000'000};
            ::nanosleep(&pause, nullptr);
        }
    }

private:
    void reap(int flags) {
        int status = 0;
        while (::waitpid(pid_, &status, flags) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

    pid_t pid_;
};

// posix_spawn's two attribute records, released whatever happens.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

std::unexpected<CommandError> failure(Error err) {
    return std::unexpected(CommandError{false, std::move(err)});
}

std::string describeStatus(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const char* text = ::strsignal(WTERMSIG(status));
        return "signal: " + (text ? std::string(text) : std::to_string(WTERMSIG(status)));
    }
    return "wait status " + std::to_string(status);
}

}  // namespace

std::expected<std::string, CommandError> runCommand(const std::string& name,
                                                    const std::vector<std::string>& args,
                                                    const CommandLimits& limits) {
    auto exe = locateExecutable(name);
    if (!exe) {
        // ENOENT comes from locateExecutable for an empty name or a PATH search with no match, and
        // only then is the command reported as not found.
        bool missing = exe.error().errnum == ENOENT;
        return std::unexpected(CommandError{missing, exe.error()});
    }

    int ends[2];
    // O_CLOEXEC keeps both pipe ends out of the child; the dup2 below gives it its own standard
    // output, which does not carry the flag.
    if (::pipe2(ends, O_CLOEXEC) != 0) return failure(sysError("pipe for", name, errno));
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    sigset_t defaults, mask;
    sigemptyset(&defaults);
    // These signals get default handling in the child even where the parent ignores or catches
    // them, and the empty mask unblocks every signal.
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP}) sigaddset(&defaults, sig);
    sigemptyset(&mask);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    posix_spawnattr_setsigmask(&setup.attr, &mask);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> argStrings;
    argStrings.reserve(args.size() + 1);
    // Argument 0 is the name as given, not the resolved path; argStrings must outlive the spawn
    // because argv points into it.
    argStrings.push_back(name);
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, exe->c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    // posix_spawn returns the error number instead of setting errno.
    if (rc != 0) return failure(sysError("fork/exec", *exe, rc));
    ChildProcess child(pid);
    // The parent's copy of the write end must be closed, or read never sees end of file and the
    // loop runs until the deadline.
    writeEnd.reset();

    const Clock::time_point deadline = Clock::now() + limits.timeLimit;
    const Error timedOut{name + ": no result within " +
                             std::to_string(limits.timeLimit.count()) + " ms",
                         ETIMEDOUT};
    std::string out;
    char buf[4096];
    for (;;) {
        // Truncated to whole milliseconds, so 0.4 ms left counts as 0 and ends the run as timed
        // out; a poll that returns 0 loops back here for this check.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return failure(timedOut);
        struct pollfd pfd{readEnd.get(), POLLIN, 0};
        int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return failure(sysError("poll output of", name, errno));
        }
        if (ready == 0) continue;
        ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return failure(sysError("read output of", name, errno));
        }
        if (n == 0) break;
        // With the 1 MiB default, 1,048,000 bytes held plus a 4096-byte read passes 1,048,576 and
        // fails; the child is killed as it goes out of scope.
        if (out.size() + static_cast<size_t>(n) > limits.outputLimit) {
            return failure(Error{name + ": output longer than " +
                                     std::to_string(limits.outputLimit) + " bytes",
                                 0});
        }
        out.append(buf, static_cast<size_t>(n));
    }

    // The child closed its output but may still be running; the same deadline bounds this wait.
    auto status = child.waitUntil(deadline, timedOut);
    if (!status) return failure(status.error());
    // A death by signal or a nonzero exit fails with its description, such as "ls: exit status 2".
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        return failure(Error{name + ": " + describeStatus(*status), 0});
    }
    return out;
}

}  // namespace fg
