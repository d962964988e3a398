#pragma once
// Replacing a file so that a crash leaves the old file or the new one, never half of either.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace veltrin {

// Writes `bytes` to a temporary file beside the target that has `mode` from the moment it
// exists, syncs it and renames it over the target. A symbolic link at `path` is followed, so the
// link stays and its target is replaced. Throws OsError on failure; the old file is untouched.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Follows symbolic links at `path` (also to a target that does not exist yet).
std::filesystem::path resolve_links(const std::filesystem::path& path);

}  // namespace veltrin
