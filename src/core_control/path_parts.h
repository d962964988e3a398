#pragma once
// The two path questions that locating the agent core keeps asking.

#include <filesystem>
#include <optional>

namespace veltrin {

// The path without its last component: "/a/b" gives "/a", "/a" gives "/", a bare name gives the
// empty path. None for the root and for the empty path, which have nothing left to remove.
std::optional<std::filesystem::path> parent_directory(const std::filesystem::path& path);

// Something is there: the file system answers a status query, following symbolic links. Any
// error counts as absent, and the empty path never exists.
bool path_exists(const std::filesystem::path& path);

}  // namespace veltrin
