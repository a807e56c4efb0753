#include "common/identity.h"

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace fg {


Result<UserIds> GetUserIds(const std::string& user, const std::string& group) {
    if (user.find('\0') != std::string::npos || group.find('\0') != std::string::npos) {
        return std::unexpected(Error{"user: invalid name", 0});
    }
    std::vector<char> keep;
    UserIds ids;
    {
        std::vector<char> buf(1024);
        for (;;) {
            struct passwd pw{};
            struct passwd* found = nullptr;
            int rc = ::getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &found);
            if (rc == ERANGE && buf.size() < (1u << 20)) {
                buf.resize(buf.size() * 2);
                continue;
            }
            if (rc != 0) return std::unexpected(Error{"user: lookup username " + user + ": " + errnoText(rc), rc});
            if (!found) return std::unexpected(Error{"user: unknown user " + user, 0});
            ids.uid = pw.pw_uid;
            ids.gid = pw.pw_gid;
            break;
        }
    }
    if (!group.empty()) {
        std::vector<char> buf(1024);
        for (;;) {
            struct group gr{};
            struct group* found = nullptr;
            int rc = ::getgrnam_r(group.c_str(), &gr, buf.data(), buf.size(), &found);
            if (rc == ERANGE && buf.size() < (1u << 20)) {
                buf.resize(buf.size() * 2);
                continue;
            }
            if (rc != 0) return std::unexpected(Error{"group: lookup groupname " + group + ": " + errnoText(rc), rc});
            if (!found) return std::unexpected(Error{"group: unknown group " + group, 0});
            ids.gid = gr.gr_gid;
            break;
        }
    }
    return ids;
}

Result<std::string> currentUserName() {
    uid_t uid = ::getuid();
    std::vector<char> buf(1024);
    for (;;) {
        struct passwd pw{};
        struct passwd* found = nullptr;
        int rc = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0) return std::unexpected(Error{"user: lookup userid " + std::to_string(uid) + ": " + errnoText(rc), rc});
        if (!found) return std::unexpected(Error{"user: unknown userid " + std::to_string(uid), 0});
        return std::string(pw.pw_name);
    }
}

}  // namespace fg
