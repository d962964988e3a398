#pragma once

#include <filesystem>
#include <string>

namespace veltrin {

// The whole content of a regular file (after links) of at most `max_bytes`, opened without
// blocking, so a FIFO, a device or a huge file cannot stall or exhaust the launcher. Throws
// OsError: the system's description, or a sentence for a file that is not regular or too large.
std::string read_small_regular_file(const std::filesystem::path& path, size_t max_bytes);

}  // namespace veltrin
