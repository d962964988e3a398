#include "common/file_system.h"

#include <sys/stat.h>

namespace veltrin {

std::optional<std::filesystem::path> parent_directory(const std::filesystem::path& path) {
    if (path.empty() || !path.has_relative_path())
        return std::nullopt;
    return path.parent_path();
}

bool path_exists(const std::filesystem::path& path) {
    if (path.empty())
        return false;
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

bool entry_exists(const std::filesystem::path& path) {
    if (path.empty())
        return false;
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace veltrin
