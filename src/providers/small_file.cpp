/*
 * Reads a whole small regular file through a non-blocking descriptor. The file type is checked
 * before any read and the size after each chunk, and every failure throws OsError.
 */
#include "providers/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_error.h"
#include "common/text.h"
#include "common/unique_fd.h"

namespace veltrin {

std::string read_small_regular_file(const std::filesystem::path& path, size_t max_bytes) {
    // O_NONBLOCK lets open return at once on a FIFO with no writer; the type checks below then
    // refuse it before any read could wait.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        throw OsError(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        throw OsError(errno);
    if (S_ISDIR(info.st_mode))
        throw OsError(EISDIR);
    if (!S_ISREG(info.st_mode))
        throw OsError(EINVAL, "Not a regular file: " + path_to_text(path));
    std::string bytes;
    char buffer[16384];
    while (true) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        // A read interrupted by a signal is retried at once.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw OsError(errno);
        if (count == 0)
            return bytes;
        bytes.append(buffer, static_cast<size_t>(count));
        // The cap is checked after appending, so an oversized file is refused within one
        // 16384-byte chunk past max_bytes. A file of exactly max_bytes is accepted.
        if (bytes.size() > max_bytes)
            throw OsError(EFBIG, "File is larger than " + std::to_string(max_bytes) +
                                     " bytes: " + path_to_text(path));
    }
}

}  // namespace veltrin
