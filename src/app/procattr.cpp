// The background copy's process attributes and its start (see procattr.h).
#include "app/procattr.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "common/revision.h"
#include "common/unique_fd.h"

extern char** environ;

namespace fg {

namespace {

RevisionMarker revision("$Rev: 5347 $");

// What the child sends back when it cannot become the copy.
enum class Stage : int { Groups = 1, Gid, Uid, Exec };

struct ChildFailure {
    Stage stage;
    int errnum;
};

// "OP: reason" for a failed call that names no file.
Error callError(const std::string& op, int errnum) {
    return Error{op + ": " + errnoText(errnum), errnum};
}

Error failureError(const ChildFailure& f, const std::string& exe) {
    switch (f.stage) {
    case Stage::Groups: return callError("setgroups", f.errnum);
    case Stage::Gid: return callError("setgid", f.errnum);
    case Stage::Uid: return callError("setuid", f.errnum);
    case Stage::Exec: break;
    }
    return sysError("exec", exe, f.errnum);
}

// Upper bound for descriptors to mark close-on-exec where close_range(2) is missing.
int descriptorLimit() {
    struct rlimit rl{};
    constexpr rlim_t cap = 1 << 20;
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > cap) {
        return static_cast<int>(cap);
    }
    return static_cast<int>(rl.rlim_cur);
}

// Runs in the forked child: only async-signal-safe calls from here to exec.
[[noreturn]] void becomeChild(const ProcAttr& attr, char* const* argv, int failFd, int fdLimit) {
    auto fail = [failFd](Stage stage, int errnum) {
        ChildFailure f{stage, errnum};
        ssize_t rc;
        do rc = ::write(failFd, &f, sizeof f);
        while (rc < 0 && errno == EINTR);
        ::_exit(127);
    };
    // No descriptor but the three standard ones survives exec (the failure pipe is close-on-exec).
    if (::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < fdLimit; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (attr.clearGroups && ::setgroups(0, nullptr) != 0) fail(Stage::Groups, errno);
    if (::setgid(static_cast<gid_t>(attr.gid)) != 0) fail(Stage::Gid, errno);
    if (::setuid(static_cast<uid_t>(attr.uid)) != 0) fail(Stage::Uid, errno);
    ::execve(argv[0], argv, environ);
    fail(Stage::Exec, errno);
    ::_exit(127);
}

void reap(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

ProcAttr buildProcAttr(const std::string& exe, const std::string& configFile, uint32_t uid,
                       uint32_t gid, const CopyFlags& flags) {
    ProcAttr attr;
    attr.argv = {exe, "--daemon", "--config", configFile};
    if (flags.mono) attr.argv.push_back("--mono");
    if (flags.showPid) attr.argv.push_back("--show-pid");
    attr.uid = uid;
    attr.gid = gid;
    attr.clearGroups = ::geteuid() == 0;
    return attr;
}

Result<pid_t> spawnProcess(const ProcAttr& attr) {
    if (attr.argv.empty()) return std::unexpected(Error{"exec: no program", 0});
    // Everything the child needs is built before fork: it must not allocate.
    std::vector<char*> argv;
    for (const std::string& a : attr.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int fdLimit = descriptorLimit();

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(callError("pipe", errno));
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);

    pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(callError("fork", errno));
    if (pid == 0) becomeChild(attr, argv.data(), writeEnd.get(), fdLimit);

    writeEnd.reset();
    ChildFailure failure{};
    size_t got = 0;
    while (got < sizeof failure) {
        char* into = reinterpret_cast<char*>(&failure) + got;
        ssize_t n = ::read(readEnd.get(), into, sizeof failure - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Whether the child reached exec is unknown: it must not go on under any identity.
            int err = errno;
            ::kill(pid, SIGKILL);
            reap(pid);
            return std::unexpected(callError("read", err));
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    if (got == 0) return pid;  // the pipe closed on exec: the copy runs
    reap(pid);
    if (got < sizeof failure) {
        return std::unexpected(Error{"exec " + attr.argv[0] + ": child failed", 0});
    }
    return std::unexpected(failureError(failure, attr.argv[0]));
}

Status startDaemonCopy(const std::string& exe, const std::string& configFile, uint32_t uid,
                       uint32_t gid, const CopyFlags& flags) {
    auto pid = spawnProcess(buildProcAttr(exe, configFile, uid, gid, flags));
    if (!pid) return pid.error();
    return std::nullopt;
}

}  // namespace fg
