#include "common/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "common/os_error.h"

namespace veltrin {

std::filesystem::path lock_file_for(const std::filesystem::path& path) {
    std::filesystem::path name = path;
    // "/a/voice/" names the folder "voice", not an empty last part.
    if (!name.has_filename() && name.has_parent_path())
        name = name.parent_path();
    return name.parent_path() / ("." + name.filename().string() + ".lock");
}

FileLock::FileLock(const std::filesystem::path& lock_file)
    : fd_(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600)) {
    if (!fd_)
        throw OsError(errno);
    while (::flock(fd_.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            throw OsError(errno);
    }
}

}  // namespace veltrin
