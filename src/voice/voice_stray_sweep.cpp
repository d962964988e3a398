#include "voice/voice_stray_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/folder_listing.h"
#include "common/temp_file_sweep.h"
#include "common/unique_fd.h"

namespace veltrin {

namespace {

// Deep enough for the phoneme data's folders; a deeper tree is not ours.
constexpr int kMaxDepth = 16;

void sweep(int folder_fd, int depth) {
    const UniqueDir dir = open_listing_at(folder_fd);
    if (!dir)
        return;
    std::vector<std::string> folders;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir.get()), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            folders.push_back(name);
            continue;
        }
        // Every entry of the voice folder is the launcher's own, so the name alone says which
        // file a temporary one was made for.
        const std::optional<TempFileName> temp = parse_temp_file_name(name);
        if (temp && (S_ISLNK(info.st_mode) || S_ISREG(info.st_mode)) &&
            is_stray_temp_entry(*temp, info)) {
            ::unlinkat(::dirfd(dir.get()), name.c_str(), 0);
        }
    }
    if (depth >= kMaxDepth)
        return;
    for (const std::string& name : folders) {
        const UniqueFd sub(::openat(::dirfd(dir.get()), name.c_str(),
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub)
            sweep(sub.get(), depth + 1);
    }
}

}  // namespace

void remove_stray_voice_entries(const std::filesystem::path& voice_dir) {
    const UniqueFd folder(
        ::open(voice_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder)
        sweep(folder.get(), 0);
}

}  // namespace veltrin
