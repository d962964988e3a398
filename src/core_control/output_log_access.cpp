/*
 * Opens the output log for appending or for reading. The shared open_for_append opens with
 * O_NONBLOCK, so a FIFO in the file's place fails or returns at once instead of waiting for a
 * reader, and then rejects anything fstat does not call a regular file. Both append openers and
 * the failure probe go through it. Only the appending openers tighten the mode. The reading opener
 * turns an OsError into an empty descriptor.
 */
#include "core_control/output_log_access.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

#include "common/os_error.h"
#include "common/read_file.h"

namespace veltrin {

namespace {

constexpr mode_t kOwnerOnly = 0600;

// The open of open_output_log_for_append, with the file's status in `info`; on failure `failure`
// says why.
UniqueFd open_for_append(const std::filesystem::path& file, struct stat& info,
                         std::string& failure) {
    // O_CREAT applies 0600 only to a new file. An existing file keeps its mode until the call_once
    // below.
    UniqueFd fd(::open(file.c_str(),
                       O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                       kOwnerOnly));
    if (!fd) {
        failure = os_error_text(errno);
        return {};
    }
    if (::fstat(fd.get(), &info) != 0) {
        failure = os_error_text(errno);
        return {};
    }
    if (!S_ISREG(info.st_mode)) {
        failure = "not a regular file";
        return {};
    }
    return fd;
}

}  // namespace

UniqueFd open_output_log_for_append(const std::filesystem::path& file) {
    std::string failure;
    return open_output_log_for_append(file, failure);
}

UniqueFd open_output_log_for_append(const std::filesystem::path& file, std::string& failure) {
    struct stat info {};
    UniqueFd fd = open_for_append(file, info, failure);
    if (!fd)
        return {};
    static std::once_flag tightened;
    // The once flag is static and shared by every path, so only the first successful append open
    // of the run checks the mode. A file left at 0644 becomes 0600 then, and later opens skip the
    // check.
    std::call_once(tightened, [&] {
        // Masking with 07777 drops the file-type bits of st_mode, leaving permission, setuid,
        // setgid and sticky bits to compare.
        if ((info.st_mode & 07777) != kOwnerOnly)
            ::fchmod(fd.get(), kOwnerOnly);
    });
    return fd;
}

std::optional<std::string> output_log_append_failure(const std::filesystem::path& file) {
    struct stat info {};
    std::string failure;
    // The probe creates a missing file but drops the descriptor without tightening its mode.
    if (open_for_append(file, info, failure))
        return std::nullopt;
    return failure;
}

UniqueFd open_output_log_for_reading(const std::filesystem::path& file) {
    try {
        return open_regular_file(file, UINT64_MAX);
    } catch (const OsError&) {
        return {};
    }
}

}  // namespace veltrin
