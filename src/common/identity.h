// Account and group database lookups.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"

namespace fg {

struct UserIds {
    uint32_t uid = 0;
    uint32_t gid = 0;
};

// The user's id and the group's id (the user's primary group when GROUP is empty).
Result<UserIds> getUserIds(const std::string& user, const std::string& group);

// The login name of the account with the process's real user id.
Result<std::string> currentUserName();

}  // namespace fg
