#pragma once

#include <optional>
#include <string>

namespace veltrin::updater_standin {

// Puts a copy of `new_path` in place of `old_path` so that a crash at any moment leaves either the
// old executable or the complete new one: the copy is written beside the old file with mode 0755,
// synced, then renamed over it. When `old_path` is a symbolic link its target is replaced and the
// link stays. Refuses a `new_path` that is not a regular file (links followed), leaving the old
// file untouched. Returns the error text on failure.
std::optional<std::string> replace_executable(const std::string& old_path,
                                              const std::string& new_path);

}  // namespace veltrin::updater_standin
