#include "core_control/output_log_access.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <mutex>

#include "common/os_error.h"
#include "common/read_file.h"

namespace veltrin {

namespace {

constexpr mode_t kOwnerOnly = 0600;

}  // namespace

UniqueFd open_output_log_for_append(const std::filesystem::path& file) {
    UniqueFd fd(::open(file.c_str(),
                       O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                       kOwnerOnly));
    if (!fd)
        return {};
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    static std::once_flag tightened;
    std::call_once(tightened, [&] {
        if ((info.st_mode & 07777) != kOwnerOnly)
            ::fchmod(fd.get(), kOwnerOnly);
    });
    return fd;
}

UniqueFd open_output_log_for_reading(const std::filesystem::path& file) {
    try {
        return open_regular_file(file, UINT64_MAX);
    } catch (const OsError&) {
        return {};
    }
}

}  // namespace veltrin
