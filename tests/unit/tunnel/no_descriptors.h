// Test support: every descriptor number below the limit taken, so the next socket, accept or
// duplicate fails with "too many open files". Undone by the destructor.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <vector>

#include "tunnel/descriptor_budget.h"

namespace fg {

class NoDescriptorsLeft {
public:
    NoDescriptorsLeft() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit tight = saved_;
        tight.rlim_cur = DescriptorBudget::openNow() + 8;
        ::setrlimit(RLIMIT_NOFILE, &tight);
        for (int fd; (fd = ::dup(0)) >= 0;) filled_.push_back(fd);
    }
    ~NoDescriptorsLeft() {
        for (int fd : filled_) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    NoDescriptorsLeft(const NoDescriptorsLeft&) = delete;
    NoDescriptorsLeft& operator=(const NoDescriptorsLeft&) = delete;

private:
    rlimit saved_{};
    std::vector<int> filled_;
};

}  // namespace fg
