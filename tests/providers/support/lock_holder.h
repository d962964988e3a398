#pragma once
// Another process holding the flock on a lock file, as a second launcher or a tool would.

#include <sys/types.h>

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

}  // namespace veltrin::testing
