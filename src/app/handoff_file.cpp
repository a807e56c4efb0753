/*
 * Creates the hand-off file and removes it. createTempByData draws names from a generator seeded
 * by getrandom (or, failing that, the time mixed with the process id), opens each name exclusively
 * at mode 0600 until one is new, then writes the data, applies the requested mode and owner, and
 * closes. deleteTempFiles unlinks a path only when it sits directly in the same temporary
 * directory and isMadeName confirms that name could have come from that generator.
 */
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <random>

#include "app/handoff_file.h"
#include "common/paths.h"
#include "common/unique_fd.h"

namespace fg {

namespace {

// Bounds the name retries; only a name that is already taken leads to another try.
constexpr int kMaxAttempts = 10000;

// TMPDIR, or "/tmp" when it is unset or empty.
std::string tempDir() {
    const char* dir = std::getenv("TMPDIR");
    return (dir && *dir) ? std::string(dir) : std::string("/tmp");
}

// NAME is PREFIX followed by what std::to_string makes of an unsigned 32-bit number.
bool isMadeName(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return false;
    const std::string_view digits = name.substr(prefix.size());
    // std::to_string never writes leading zeros and 32 bits never need more than ten digits. So
    // "ferrygate-0" passes here, "ferrygate-007" does not, and "ferrygate-4294967296" passes here
    // but fails the range test below.
    if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits[0] == '0')) return false;
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value <= UINT32_MAX;
}

std::mt19937 seededGenerator() {
    uint32_t seed = 0;
    if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) != sizeof seed) {
        seed = static_cast<uint32_t>(std::time(nullptr)) ^ static_cast<uint32_t>(::getpid()) << 16;
    }
    return std::mt19937(seed);
}

Status writeFully(int fd, const std::string& data, const std::string& path) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return sysError("write", path, errno);
        }
        done += static_cast<size_t>(n);
    }
    return std::nullopt;
}

}  // namespace

TempFileResult createTempByData(const std::string& data, unsigned mode, uint32_t uid, uint32_t gid,
                                std::string_view prefix) {
    std::string dir = tempDir();
    if (dir.back() != '/') dir += '/';
    std::mt19937 random = seededGenerator();

    std::string path;
    UniqueFd fd;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        path = dir + std::string(prefix) + std::to_string(random());
        // Mode 0600 from creation keeps the data owner-only until fchmod. O_EXCL makes any
        // existing entry, links included, fail with EEXIST.
        fd.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        // Any other failure ends the loop at once, and its errno is what gets reported.
        if (fd || errno != EEXIST) break;
    }
    if (!fd) return {"", sysError("open", path, errno)};

    // Once the file exists, its path comes back with every error so the caller can remove it.
    if (Status err = writeFully(fd.get(), data, path)) return {path, err};
    if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) {
        return {path, sysError("chmod", path, errno)};
    }
    if (::fchown(fd.get(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) {
        return {path, sysError("chown", path, errno)};
    }
    // release() leaves the descriptor to this close alone, so a failing close is reported and the
    // descriptor is not closed twice.
    if (::close(fd.release()) != 0) return {path, sysError("close", path, errno)};
    return {path, std::nullopt};
}

Status deleteTempFiles(const std::string& path, std::string_view prefix) {
    // Both sides cleaned and absolute, so "/tmp/../etc/x" or a sibling "/tmpx/..." is never inside.
    auto dir = absPath(tempDir());
    auto file = absPath(path);
    // A path that cannot be resolved is left in place without an error.
    if (!dir || !file) return std::nullopt;
    const size_t slash = file->rfind('/');
    if (dirName(*file) != *dir || !isMadeName(std::string_view(*file).substr(slash + 1), prefix)) {
        return std::nullopt;
    }
    if (::unlink(file->c_str()) != 0) return sysError("remove", *file, errno);
    return std::nullopt;
}

}  // namespace fg
