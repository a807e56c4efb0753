/*
 * Counts bytes written since start or idleness, saturating at kWarmupBytes, and caps writes at
 * kSmallRecord until that count is reached.
 */
#include "tunnel/record_sizing.h"

namespace fg {

size_t RecordSizer::writeLimit(Clock::time_point now) {
    if (!enabled_) return kUnlimited;
    if (sent_ > 0 && now - last_ >= kIdleReset) sent_ = 0;
    return sent_ < kWarmupBytes ? kSmallRecord : kUnlimited;
}

void RecordSizer::written(size_t n, Clock::time_point now) {
    if (!enabled_ || n == 0) return;
    sent_ = n >= kWarmupBytes - sent_ ? kWarmupBytes : sent_ + n;  // sent_ <= kWarmupBytes
    last_ = now;
}

}  // namespace fg
