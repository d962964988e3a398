#include "voice/voice_stray_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/temp_file_sweep.h"
#include "common/unique_fd.h"

namespace veltrin {

namespace {

// Deep enough for the phoneme data's folders; a deeper tree is not ours.
constexpr int kMaxDepth = 16;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The file a temporary name of ours, ".<file>.tmp-...", was made for: every entry of the voice
// folder is the launcher's own, so the name itself says which file it belongs to.
std::string_view temp_target_of(std::string_view name) {
    const size_t marker = name.rfind(".tmp-");
    if (name.empty() || name.front() != '.' || marker == std::string_view::npos || marker < 1)
        return {};
    return name.substr(1, marker - 1);
}

bool writer_gone(pid_t writer) {
    return writer != ::getpid() && ::kill(writer, 0) != 0 && errno == ESRCH;
}

void sweep(int folder_fd, int depth) {
    UniqueFd listing_fd(::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing_fd)
        return;
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listing_fd.get()));
    if (!dir)
        return;
    listing_fd.release();  // the DIR owns it now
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
        const std::optional<TempFileName> temp = parse_temp_file_name(name, temp_target_of(name));
        if (temp && temp->writer && writer_gone(*temp->writer) &&
            (S_ISLNK(info.st_mode) || S_ISREG(info.st_mode))) {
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
