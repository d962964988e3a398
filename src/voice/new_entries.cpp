/*
 * Records the paths an install created and removes them in reverse with plain rmdir and unlink,
 * ignoring their failures.
 */
#include "voice/new_entries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace veltrin {

bool NewEntries::is_free(const std::filesystem::path& path) {
    struct stat info {};
    // A path is free only when lstat fails with ENOENT. Any other failure, such as a denied
    // lookup, counts as taken.
    return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

void NewEntries::add_file(std::filesystem::path path) {
    entries_.emplace_back(std::move(path), false);
}

void NewEntries::add_folder(std::filesystem::path path) {
    entries_.emplace_back(std::move(path), true);
}

void NewEntries::remove_all() noexcept {
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
        const auto& [path, is_folder] = *entry;
        if (is_folder)
            ::rmdir(path.c_str());
        else
            ::unlink(path.c_str());
    }
    entries_.clear();
}

}  // namespace veltrin
