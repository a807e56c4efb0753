// The pause after a failed accept: 5 ms, doubling with each further failure up to 1 s, back to
// the start after a success. It keeps a tunnel that is out of descriptors from spinning a core
// and flooding the terminal, while still warning about every failed accept.
#pragma once

#include <algorithm>
#include <chrono>

namespace fg {

class AcceptBackoff {
public:
    static constexpr std::chrono::milliseconds kFirst{5};
    static constexpr std::chrono::milliseconds kMost{1000};

    std::chrono::milliseconds next() {
        current_ = current_.count() == 0 ? kFirst : std::min(current_ * 2, kMost);
        return current_;
    }
    void reset() { current_ = std::chrono::milliseconds{0}; }

private:
    std::chrono::milliseconds current_{0};
};

}  // namespace fg
