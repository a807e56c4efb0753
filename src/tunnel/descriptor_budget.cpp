#include "tunnel/descriptor_budget.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>

#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace fg {

size_t DescriptorBudget::relaysFor(size_t limit, size_t open, size_t reserved) {
    size_t used = open + reserved;
    return limit > used + kPerRelay ? (limit - used) / kPerRelay : 1;
}

size_t DescriptorBudget::currentLimit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    return static_cast<size_t>(lim.rlim_cur);
}

size_t DescriptorBudget::openNow() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return 0;
    size_t count = 0;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    return count > 0 ? count - 1 : 0;  // not the directory's own descriptor
}

DescriptorBudget::Slot& DescriptorBudget::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        release();
        owner_ = other.owner_;
        other.owner_ = nullptr;
    }
    return *this;
}

void DescriptorBudget::Slot::release() {
    if (owner_) owner_->giveBack();
    owner_ = nullptr;
}

DescriptorBudget::DescriptorBudget(asio::any_io_executor acceptors, size_t relays)
    : free_(static_cast<ptrdiff_t>(std::max<size_t>(relays, 1))),
      acceptors_(std::move(acceptors)) {}

bool DescriptorBudget::tryTake() {
    ptrdiff_t n = free_.load();
    while (n > 0) {
        if (free_.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
}

void DescriptorBudget::giveBack() {
    // Only the step from none free wakes the acceptors; a waiter that finds the slot taken by
    // another acceptor meanwhile is woken again by the next step from none.
    if (free_.fetch_add(1) != 0) return;
    asio::post(acceptors_, [this] {
        for (asio::steady_timer* timer : waiting_) timer->cancel();
    });
}

asio::awaitable<DescriptorBudget::Slot> DescriptorBudget::take() {
    while (!tryTake()) {
        asio::steady_timer wake(acceptors_, asio::steady_timer::time_point::max());
        waiting_.push_back(&wake);
        co_await wake.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        std::erase(waiting_, &wake);
    }
    co_return Slot(this);
}

}  // namespace fg
