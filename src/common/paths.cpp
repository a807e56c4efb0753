/*
 * Provides lexical path cleanup, stat, whole-file reads and command lookup along PATH, with errors
 * that name the path and keep errno. locateExecutable sends bare names through searchPath and
 * other names straight to checkExecutable. The path-returning functions all finish through
 * cleanPath.
 */
#include "common/paths.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "common/unique_fd.h"

namespace fg {

namespace {

// Larger files are refused rather than read: no file the program reads comes near this size.
constexpr size_t kMaxFileSize = size_t{1} << 30;

// A C string ends at the first NUL, so such a name would reach the system cut short and name
// another file.
bool holdsNul(const std::string& s) { return s.find('\0') != std::string::npos; }

// None when PATH names an executable regular file; the error names PATH.
Status checkExecutable(const std::string& path) {
    auto st = fileStatus(path);
    if (!st) return st.error();
    if (S_ISDIR(st->st_mode)) return sysError("exec", path, EISDIR);
    // 0111 accepts any of the owner, group or other execute bits; whether this process may execute
    // the file is not checked here.
    if (!S_ISREG(st->st_mode) || (st->st_mode & 0111) == 0) return sysError("exec", path, EACCES);
    return std::nullopt;
}

Result<std::string> searchPath(const std::string& name) {
    const char* env = std::getenv("PATH");
    std::string_view dirs = env ? env : "";
    if (!dirs.empty()) {
        for (;;) {
            size_t colon = dirs.find(':');
            std::string dir(dirs.substr(0, colon));
            // An empty PATH entry stands for the current directory: PATH "/bin::/usr/bin" tries
            // /bin/ls, then ./ls, then /usr/bin/ls.
            std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
            if (!checkExecutable(candidate)) {
                // The first match ends the search, so a match through a relative entry is an error
                // even when a later absolute entry also holds the name.
                if (!dir.starts_with('/')) {
                    return std::unexpected(Error{"exec " + name + ": refusing " + candidate +
                                                     ", found through a relative PATH entry",
                                                 0});
                }
                return cleanPath(candidate);
            }
            if (colon == std::string_view::npos) break;
            dirs.remove_prefix(colon + 1);
        }
    }
    // ENOENT lets runCommand report the command as not found.
    return std::unexpected(Error{"exec " + name + ": executable file not found in PATH", ENOENT});
}

}  // namespace

std::string cleanPath(const std::string& path) {
    const bool rooted = path.starts_with('/');
    std::vector<std::string_view> kept;
    std::string_view rest = path;
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // For "a/../../b", a is kept and the first ".." pops it. The second has nothing to pop
            // and is kept because the path is not rooted, giving "../b"; under a root, "/../b"
            // drops it and gives "/b".
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
            } else if (!rooted) {
                kept.push_back(part);
            }
            continue;
        }
        kept.push_back(part);
    }
    std::string out = rooted ? "/" : "";
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += '/';
        out += kept[i];
    }
    return out.empty() ? "." : out;
}

std::string joinPath(const std::string& a, const std::string& b) {
    if (a.empty() && b.empty()) return "";
    if (a.empty()) return cleanPath(b);
    if (b.empty()) return cleanPath(a);
    return cleanPath(a + "/" + b);
}

std::string dirName(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // Keeping the slash makes "/x" give "/" rather than ""; "a/b" gives "a".
    return cleanPath(path.substr(0, slash + 1));
}

Result<std::string> absPath(const std::string& path) {
    if (path.starts_with('/')) return cleanPath(path);
    // The buffer getcwd allocates here is freed once it is copied.
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd) {
        int e = errno;
        return std::unexpected(Error{"getwd: " + errnoText(e), e});
    }
    std::string dir(cwd);
    std::free(cwd);
    return joinPath(dir, path);
}

Result<struct stat> fileStatus(const std::string& path) {
    if (holdsNul(path)) return std::unexpected(sysError("stat", path, EINVAL));
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(sysError("stat", path, errno));
    return st;
}

Result<std::string> readWholeFile(const std::string& path) {
    if (holdsNul(path)) return std::unexpected(sysError("open", path, EINVAL));
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(sysError("open", path, errno));
    std::string data;
    try {
        struct stat st{};
        // The size only reserves room; reading still runs to end of file, so files that grow or
        // report no size are still read whole.
        if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            static_cast<size_t>(st.st_size) <= kMaxFileSize) {
            data.reserve(static_cast<size_t>(st.st_size));
        }
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd.get(), buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(sysError("read", path, errno));
            }
            if (n == 0) break;
            if (data.size() + static_cast<size_t>(n) > kMaxFileSize) {
                return std::unexpected(sysError("read", path, EFBIG));
            }
            data.append(buf, static_cast<size_t>(n));
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(sysError("read", path, ENOMEM));
    } catch (const std::length_error&) {
        return std::unexpected(sysError("read", path, ENOMEM));
    }
    return data;
}

Result<std::string> locateExecutable(const std::string& name) {
    // An empty name counts as not found.
    if (name.empty()) return std::unexpected(Error{"exec: empty command name", ENOENT});
    if (holdsNul(name)) return std::unexpected(sysError("exec", name, EINVAL));
    if (name.find('/') == std::string::npos) return searchPath(name);
    if (Status err = checkExecutable(name)) return std::unexpected(*err);
    // A name with a slash is taken relative to the current directory and made absolute.
    return absPath(name);
}

}  // namespace fg
