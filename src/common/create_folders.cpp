/*
 * Creates a folder and its missing parents with mode 0777, less the file-creation mask. When mkdir
 * fails with ENOENT, the parent is made first by recursion, then mkdir is tried once more; any
 * failure is forgiven when a folder stands at the path.
 */
#include "common/file_system.h"

#include <sys/stat.h>

#include <cerrno>

namespace veltrin {

namespace {

bool is_folder(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

int create_folder_with_parents(const std::filesystem::path& path) {
    if (path.native().find('\0') != std::string::npos)
        return EINVAL;
    if (path.empty())
        return ENOENT;
    if (::mkdir(path.c_str(), 0777) == 0)
        return 0;
    int error = errno;
    if (error == ENOENT) {
        const std::filesystem::path parent = path.parent_path();
        // The root or a bare name has no parent left to make, so its ENOENT is answered as it is.
        if (parent.empty() || parent == path)
            return error;
        if (const int parent_error = create_folder_with_parents(parent); parent_error != 0)
            return parent_error;
        if (::mkdir(path.c_str(), 0777) == 0)
            return 0;
        error = errno;
    }
    // Someone else's folder, or one that was there all along, is as good as ours.
    return is_folder(path) ? 0 : error;
}

}  // namespace veltrin
