// Dynamic record sizing for TLS writes. OpenSSL fills every record up to 16 KiB; a fresh or
// freshly idle connection is better served by records that each fit one TCP segment, so the peer
// can decrypt the first bytes as soon as the first packet arrives, while TCP's window is small.
//
// Policy (per TLS connection, per sending direction):
//   - the first kWarmupBytes of application data after the handshake go out in records of at
//     most kSmallRecord bytes of plaintext (1369: a 1500-byte packet less IPv6/TCP headers with
//     timestamps and the TLS 1.2/1.3 record overhead);
//   - after that, writes are not capped and the library fills records up to 16 KiB;
//   - after kIdleReset without any write the connection starts small again.
// With dynamic record sizing disabled writes are never capped.
//
// The relay asks writeLimit() before each SSL_write and passes at most that many bytes, then
// reports what the library accepted with written(). A write of at most 16 KiB goes out as one
// record, so capping the call caps the record.
#pragma once

#include <chrono>
#include <cstddef>

namespace fg {

class RecordSizer {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr size_t kSmallRecord = 1369;
    static constexpr size_t kUnlimited = static_cast<size_t>(-1);
    static constexpr size_t kWarmupBytes = 1 << 20;
    static constexpr Clock::duration kIdleReset = std::chrono::seconds(1);

    explicit RecordSizer(bool enabled) : enabled_(enabled) {}

    // Most bytes the next SSL_write should carry at time NOW (kUnlimited: no cap).
    size_t writeLimit(Clock::time_point now);

    // Records that N bytes were written at time NOW.
    void written(size_t n, Clock::time_point now);

private:
    bool enabled_;
    size_t sent_ = 0;  // bytes since start or idle, counted up to kWarmupBytes
    Clock::time_point last_{};
};

}  // namespace fg
