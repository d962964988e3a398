#pragma once
// Another process holding the flock on a lock file, as a second launcher or a tool would; and
// whether a given process holds one, as the kernel's list of locks tells it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>

namespace veltrin::testing {

class LockHolder {
  public:
    // Returns once the child holds the lock. The child lets go when this object ends it, or by
    // itself after `max_seconds`, so a store that waits without limit ends too (and fails).
    explicit LockHolder(const std::filesystem::path& lock_file, unsigned max_seconds = 30);
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

  private:
    pid_t pid_ = -1;
};

// Whether `pid` comes to hold the flock on `file` within `limit`, looked at every 10 ms. A
// process that waits for a flock is listed too, but as blocked, and does not count.
bool comes_to_hold_flock(pid_t pid, const std::filesystem::path& file,
                         std::chrono::milliseconds limit);

}  // namespace veltrin::testing
