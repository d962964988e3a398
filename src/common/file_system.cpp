#include "common/file_system.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/os_error.h"
#include "common/paths.h"

namespace veltrin {

namespace {

bool is_folder(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_data_folder(const std::filesystem::path& path) {
    // "/home/u/.veltrin/" and "/home/u//.veltrin" are the same folder.
    const auto spelled = [](const std::filesystem::path& p) {
        std::filesystem::path normal = p.lexically_normal();
        return normal.has_filename() ? normal : normal.parent_path();
    };
    return spelled(path) == spelled(launcher_data_folder());
}

// mkdir, with the data folder's bits set exactly: the mask may take away the owner's own bits.
// A data folder whose bits cannot be set is removed again and its making fails, so that no later
// run takes it for one made right.
int make_folder(const std::filesystem::path& path) {
    const bool private_folder = is_data_folder(path);
    if (::mkdir(path.c_str(), private_folder ? 0700 : 0777) != 0)
        return errno;
    if (private_folder && ::chmod(path.c_str(), 0700) != 0) {
        const int error = errno;
        ::rmdir(path.c_str());
        return error;
    }
    return 0;
}

}  // namespace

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

int create_folder_with_parents(const std::filesystem::path& path) {
    if (path.native().find('\0') != std::string::npos)
        return EINVAL;
    if (path.empty())
        return ENOENT;
    int error = make_folder(path);
    if (error == 0)
        return 0;
    if (error == ENOENT) {
        const std::filesystem::path parent = path.parent_path();
        if (parent.empty() || parent == path)
            return error;
        if (const int parent_error = create_folder_with_parents(parent); parent_error != 0)
            return parent_error;
        error = make_folder(path);
        if (error == 0)
            return 0;
    }
    // Someone else's folder, or one that was there all along, is as good as ours.
    return is_folder(path) ? 0 : error;
}

std::string read_link_target_at(int folder_fd, const std::string& name, size_t size_hint) {
    // A read that leaves room to spare got the whole target.
    constexpr size_t kMostRoom = 2 * PATH_MAX;
    for (size_t room = std::clamp<size_t>(size_hint + 1, 64, kMostRoom); room <= kMostRoom;
         room *= 2) {
        std::string target(room, '\0');
        const ssize_t length = ::readlinkat(folder_fd, name.c_str(), target.data(), target.size());
        if (length < 0)
            throw OsError(errno);
        if (static_cast<size_t>(length) < room) {
            target.resize(static_cast<size_t>(length));
            return target;
        }
    }
    throw OsError(ENAMETOOLONG);
}

}  // namespace veltrin
