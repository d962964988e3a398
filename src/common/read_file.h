#pragma once
// The one whole-file reader of the launcher's own files.
//
// Reading the small files the launcher keeps (configuration, pending update, output log). The
// paths are in folders other programs can write to, so what sits there may be a FIFO (whose open
// would block), a device such as /dev/zero (which never ends) or something far larger than any
// file the launcher writes: each of those is refused as unreadable rather than waited on.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/unique_fd.h"

namespace veltrin {

// The largest configuration or pending-update file that is read.
inline constexpr uint64_t kMaxSmallFileBytes = 4 * 1024 * 1024;

// Opens `path` for reading without ever blocking, after symbolic links. Anything but a regular
// file no larger than `max_bytes` throws OsError: a missing file ENOENT, a folder EISDIR, a FIFO,
// socket or device EINVAL, an oversized file EFBIG.
UniqueFd open_regular_file(const std::filesystem::path& path, uint64_t max_bytes);

// The whole file as bytes, opened as above. A file that grows past `max_bytes` while it is read
// throws EFBIG too.
std::string read_whole_file(const std::filesystem::path& path,
                            uint64_t max_bytes = kMaxSmallFileBytes);

// How many times read_whole_file has been called in this process, successful or not. Tests use it
// to show how often an operation reads its files.
uint64_t whole_file_reads();

}  // namespace veltrin
