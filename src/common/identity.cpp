#include "common/identity.h"

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace fg {

namespace {

// Runs one reentrant database lookup (getpwnam_r and friends), growing the buffer while the
// system asks for more room. PICK copies what the caller needs out of the record while the buffer
// it points into still lives. WHAT words the errors: "user: unknown user bob".
template <class Rec, class Lookup, class Pick>
auto lookupEntry(Lookup lookup, Pick pick, const std::string& what, const std::string& unknown)
    -> Result<decltype(pick(std::declval<const Rec&>()))> {
    std::vector<char> buf(1024);
    for (;;) {
        Rec rec{};
        Rec* found = nullptr;
        int rc = lookup(&rec, buf.data(), buf.size(), &found);
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0) return std::unexpected(Error{what + ": " + errnoText(rc), rc});
        if (!found) return std::unexpected(Error{unknown, 0});
        return pick(rec);
    }
}

}  // namespace

Result<UserIds> getUserIds(const std::string& user, const std::string& group) {
    if (user.find('\0') != std::string::npos || group.find('\0') != std::string::npos) {
        return std::unexpected(Error{"user: invalid name", 0});
    }
    auto ids = lookupEntry<struct passwd>(
        [&](passwd* r, char* b, size_t n, passwd** f) { return ::getpwnam_r(user.c_str(), r, b, n, f); },
        [](const passwd& p) { return UserIds{p.pw_uid, p.pw_gid}; },
        "user: lookup username " + user, "user: unknown user " + user);
    if (!ids || group.empty()) return ids;
    auto gid = lookupEntry<struct group>(
        [&](struct group* r, char* b, size_t n, struct group** f) {
            return ::getgrnam_r(group.c_str(), r, b, n, f);
        },
        [](const struct group& g) { return static_cast<uint32_t>(g.gr_gid); },
        "group: lookup groupname " + group, "group: unknown group " + group);
    if (!gid) return std::unexpected(gid.error());
    ids->gid = *gid;
    return ids;
}

Result<std::string> currentUserName() {
    uid_t uid = ::getuid();
    return lookupEntry<struct passwd>(
        [&](passwd* r, char* b, size_t n, passwd** f) { return ::getpwuid_r(uid, r, b, n, f); },
        [](const passwd& p) { return std::string(p.pw_name); },
        "user: lookup userid " + std::to_string(uid), "user: unknown userid " + std::to_string(uid));
}

}  // namespace fg
