#pragma once
// An advisory lock shared with other processes: `flock` on a lock file beside a file or folder
// that several launchers, tools or the agent core may change at the same moment. A mutex alone
// orders the threads of one process only.

#include <chrono>
#include <filesystem>
#include <optional>

#include "common/os_error.h"
#include "common/unique_fd.h"

namespace veltrin {

// The lock file that guards `path`: ".<name>.lock" in the same folder (the folder's own name for a
// folder), so it lies beside what it guards and never inside it.
std::filesystem::path lock_file_for(const std::filesystem::path& path);

// The file whose flock orders those waiting for `lock_file`'s: "<lock file>.queue", made beside
// it by the first who has to wait, and never removed either.
std::filesystem::path lock_queue_file(const std::filesystem::path& lock_file);

// A lock that could not be taken. The text names the lock file and says why: another program
// holds it past the wait, or the file cannot serve as a lock (a link, a folder, not ours to open).
class FileLockError : public OsError {
  public:
    using OsError::OsError;
};

// Holds an exclusive flock on a lock file for its lifetime. The lock file is created (0600) when
// missing and never removed: removing it would let two processes lock two different files of the
// same name. The lock goes with the descriptor, so a crashed holder releases it at once.
class FileLock {
  public:
    // Waits for the lock as long as another program holds it, or at most `wait_limit`, in turn:
    // one waiting gets it when it is let go, before its holder can take it again. One that waits
    // but no longer runs (stopped by a signal or a debugger) keeps it from no one. Throws
    // FileLockError (EWOULDBLOCK once the wait is over) when the lock file cannot be opened,
    // checked or locked.
    explicit FileLock(const std::filesystem::path& lock_file,
                      std::optional<std::chrono::milliseconds> wait_limit = std::nullopt);

    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() = default;  // closing the descriptor releases the lock

  private:
    UniqueFd fd_;
};

}  // namespace veltrin
