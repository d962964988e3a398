#include "common/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>

#include "common/text.h"

namespace veltrin {

namespace {

using std::chrono::milliseconds;

std::string wait_text(milliseconds wait) {
    if (wait.count() % 1000 != 0)
        return std::to_string(wait.count()) + " ms";
    const auto seconds = wait.count() / 1000;
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

FileLockError open_error(int error, const std::filesystem::path& lock_file) {
    const std::string name = path_to_text(lock_file);
    switch (error) {
        case ELOOP:
            return FileLockError(
                error, "The lock file " + name + " is a symbolic link, which is never followed.");
        case EISDIR:
            return FileLockError(error, "The lock file " + name + " is a folder.");
        default:
            return FileLockError(
                error, "Could not open the lock file " + name + ": " + os_error_text(error));
    }
}

FileLockError check_error(int error, const std::filesystem::path& lock_file) {
    return FileLockError(error, "Could not check the lock file " + path_to_text(lock_file) + ": " +
                                    os_error_text(error));
}

FileLockError lock_error(int error, const std::filesystem::path& lock_file) {
    return FileLockError(error, "Could not lock the lock file " + path_to_text(lock_file) + ": " +
                                    os_error_text(error));
}

// flock itself has no time-out: without one a blocking call, with one a non-blocking try
// repeated at growing steps (a lock is mostly held for the few milliseconds of a write).
void take_lock(int fd, const std::filesystem::path& lock_file,
               std::optional<milliseconds> wait_limit) {
    if (!wait_limit) {
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR)
                throw lock_error(errno, lock_file);
        }
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + *wait_limit;
    milliseconds step(5);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            throw lock_error(errno, lock_file);
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            throw FileLockError(EWOULDBLOCK, "Another program holds the lock file " +
                                                 path_to_text(lock_file) + " (waited " +
                                                 wait_text(*wait_limit) + ").");
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(step, deadline - now));
        step = std::min(step * 2, milliseconds(200));
    }
}

}  // namespace

std::filesystem::path lock_file_for(const std::filesystem::path& path) {
    std::filesystem::path name = path;
    // "/a/voice/" names the folder "voice", not an empty last part.
    if (!name.has_filename() && name.has_parent_path())
        name = name.parent_path();
    return name.parent_path() / ("." + name.filename().string() + ".lock");
}

FileLock::FileLock(const std::filesystem::path& lock_file,
                   std::optional<std::chrono::milliseconds> wait_limit)
    : fd_(::open(lock_file.c_str(),
                 O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600)) {
    if (!fd_)
        throw open_error(errno, lock_file);
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0)
        throw check_error(errno, lock_file);
    // A pipe or a device named like the lock file is something else that happens to lie there.
    if (!S_ISREG(info.st_mode)) {
        throw FileLockError(EINVAL,
                            "The lock file " + path_to_text(lock_file) + " is not a regular file.");
    }
    take_lock(fd_.get(), lock_file, wait_limit);
}

}  // namespace veltrin
