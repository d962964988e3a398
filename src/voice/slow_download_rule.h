#pragma once
// When a download is given up for arriving too slowly. A server that sends nothing is the plain
// case; one that drips a byte now and then must not hold an install (and the voice folder's
// lock) for ever either. So the body must bring at least `min_bytes_per_second` x `window`
// bytes within every `window`: each time it does, the next window starts; a window that ends
// short of it ends the download. The window counts from the request, so a server that answers
// nothing at all is judged the same way.

#include <chrono>
#include <cstdint>
#include <string>

namespace veltrin {

class SlowDownloadRule {
  public:
    using Clock = std::chrono::steady_clock;

    SlowDownloadRule(std::chrono::seconds window, uint64_t min_bytes_per_second,
                     Clock::time_point start);

    void received(uint64_t bytes, Clock::time_point now);
    bool too_slow(Clock::time_point now) const;
    // "Operation too slow. Less than {} bytes/sec transferred the last {} seconds".
    std::string description() const;

  private:
    std::chrono::seconds window_;
    uint64_t min_bytes_per_second_;
    uint64_t quota_;  // what one window must bring; at least one byte
    Clock::time_point window_start_;
    uint64_t window_bytes_ = 0;
};

}  // namespace veltrin
