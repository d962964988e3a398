/*
 * Tracks how many bytes arrive per window: received adds each chunk and starts the next window
 * once the quota is met, and too_slow reports a full window that ended short of it.
 */
#include "voice/slow_download_rule.h"

#include <algorithm>

namespace veltrin {

// A negative window counts as zero and the quota never drops below one byte; for example, 60
// seconds at 1024 bytes per second gives 61440.
SlowDownloadRule::SlowDownloadRule(std::chrono::seconds window, uint64_t min_bytes_per_second,
                                   Clock::time_point start)
    : window_(window),
      min_bytes_per_second_(min_bytes_per_second),
      quota_(std::max<uint64_t>(
          1, min_bytes_per_second * static_cast<uint64_t>(std::max<int64_t>(0, window.count())))),
      window_start_(start) {}

void SlowDownloadRule::received(uint64_t bytes, Clock::time_point now) {
    window_bytes_ += bytes;
    if (window_bytes_ >= quota_) {
        window_start_ = now;
        window_bytes_ = 0;
    }
}

bool SlowDownloadRule::too_slow(Clock::time_point now) const {
    return now - window_start_ >= window_ && window_bytes_ < quota_;
}

std::string SlowDownloadRule::description() const {
    return "Operation too slow. Less than " + std::to_string(min_bytes_per_second_) +
           " bytes/sec transferred the last " + std::to_string(window_.count()) + " seconds";
}

}  // namespace veltrin
