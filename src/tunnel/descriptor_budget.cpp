#include "tunnel/descriptor_budget.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>

#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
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

DescriptorBudget::DescriptorBudget(size_t relays)
    : free_(static_cast<ptrdiff_t>(std::max<size_t>(relays, 1))) {}

bool DescriptorBudget::tryTake() {
    ptrdiff_t n = free_.load();
    while (n > 0) {
        if (free_.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
}

// Checked and listed under the lock that giveBack() takes after its step from none free, so a
// slot given back after the check always finds the waiter listed.
bool DescriptorBudget::tryTakeOrWait(const Waiter& waiter) {
    std::lock_guard lock(mutex_);
    if (tryTake()) return true;
    waiting_.push_back(waiter);
    return false;
}

void DescriptorBudget::stopWaiting(const Waiter& waiter) {
    std::lock_guard lock(mutex_);
    std::erase(waiting_, waiter);
}

void DescriptorBudget::giveBack() {
    // Only the step from none free wakes the acceptors; a waiter that finds the slot taken by
    // another acceptor meanwhile waits again and is woken by the next step from none. The timer
    // is moved to the past on its own executor, so a wait not yet begun ends at once too; the
    // wake-up holds it weakly, as a waiter whose frame is destroyed first takes its timer along.
    if (free_.fetch_add(1) != 0) return;
    std::lock_guard lock(mutex_);
    for (const Waiter& waiter : waiting_) {
        asio::post(waiter->get_executor(), [weak = std::weak_ptr(waiter)] {
            if (Waiter timer = weak.lock()) {
                timer->expires_at(asio::steady_timer::time_point::min());
            }
        });
    }
}

asio::awaitable<DescriptorBudget::Slot> DescriptorBudget::take() {
    if (tryTake()) co_return Slot(this);
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
        auto waiter = std::make_shared<asio::steady_timer>(executor,
                                                           asio::steady_timer::time_point::max());
        if (tryTakeOrWait(waiter)) co_return Slot(this);
        Listed listed(*this, waiter);
        co_await waiter->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    }
}

}  // namespace fg
