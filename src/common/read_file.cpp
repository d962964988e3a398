#include "common/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>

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
    // Read straight into a string sized from the file's length, one byte over so that the end is
    // seen without growing it: a file of megabytes (the agent core checked at every start) is then
    // not copied again at each doubling. Files that report no length (those under /proc) or grow
    // meanwhile still read whole, up to the cap.
    struct stat info {};
    const uint64_t length =
        ::fstat(fd.get(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : uint64_t{0};
    const uint64_t room_limit =
        max_bytes < std::numeric_limits<uint64_t>::max() ? max_bytes + 1 : max_bytes;
    std::string bytes(
        static_cast<size_t>(std::min(std::max<uint64_t>(length + 1, 4096), room_limit)), '\0');
    size_t filled = 0;
    while (true) {
        if (filled == bytes.size())
            bytes.resize(static_cast<size_t>(std::min<uint64_t>(2 * bytes.size(), room_limit)));
        const ssize_t count = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw OsError(errno);
        if (count == 0) {
            bytes.resize(filled);
            return bytes;
        }
        filled += static_cast<size_t>(count);
        if (filled > max_bytes)
            throw OsError(EFBIG);
    }
}

}  // namespace veltrin
