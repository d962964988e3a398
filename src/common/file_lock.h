#pragma once
// An advisory lock shared with other processes: `flock` on a lock file beside a file or folder
// that several launchers, tools or the agent core may change at the same moment. A mutex alone
// orders the threads of one process only.

#include <filesystem>

#include "common/unique_fd.h"

namespace veltrin {

// The lock file that guards `path`: ".<name>.lock" in the same folder (the folder's own name for a
// folder), so it lies beside what it guards and never inside it.
std::filesystem::path lock_file_for(const std::filesystem::path& path);

// Holds an exclusive flock on a lock file for its lifetime. The lock file is created (0600) when
// missing and never removed: removing it would let two processes lock two different files of the
// same name. The lock goes with the descriptor, so a crashed holder releases it at once.
class FileLock {
  public:
    // Blocks until the lock is ours. Throws OsError when the lock file cannot be opened or locked.
    explicit FileLock(const std::filesystem::path& lock_file);

    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() = default;  // closing the descriptor releases the lock

  private:
    UniqueFd fd_;
};

}  // namespace veltrin
