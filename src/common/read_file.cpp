#include "common/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "common/os_error.h"
#include "common/unique_fd.h"

namespace veltrin {

namespace {
std::atomic<uint64_t> read_count{0};
}  // namespace

uint64_t whole_file_reads() {
    return read_count.load();
}

std::string read_whole_file(const std::filesystem::path& path) {
    read_count.fetch_add(1);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        throw OsError(errno);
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
    }
}

}  // namespace veltrin
