#include "common/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "common/os_error.h"

namespace veltrin {

namespace {
std::atomic<uint64_t> read_count{0};
}  // namespace

uint64_t whole_file_reads() {
    return read_count.load();
}

UniqueFd open_regular_file(const std::filesystem::path& path, uint64_t max_bytes) {
    // O_NONBLOCK makes the open of a FIFO without a writer return at once; O_NOCTTY keeps a
    // terminal device from becoming ours. Neither changes how a regular file reads.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        throw OsError(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        throw OsError(errno);
    if (S_ISDIR(info.st_mode))
        throw OsError(EISDIR);
    if (!S_ISREG(info.st_mode))
        throw OsError(EINVAL, "not a regular file");
    if (static_cast<uint64_t>(info.st_size) > max_bytes)
        throw OsError(EFBIG);
    return fd;
}

std::string read_whole_file(const std::filesystem::path& path, uint64_t max_bytes) {
    read_count.fetch_add(1);
    const UniqueFd fd = open_regular_file(path, max_bytes);
    std::string bytes;
    char buffer[65536];
    while (true) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw OsError(errno);
        if (count == 0)
            return bytes;
        bytes.append(buffer, static_cast<size_t>(count));
        if (bytes.size() > max_bytes)
            throw OsError(EFBIG);
    }
}

}  // namespace veltrin
