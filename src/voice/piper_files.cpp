#include "voice/piper_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/file_system.h"
#include "common/folder_listing.h"
#include "common/os_error.h"
#include "voice/new_entries.h"
#include "voice/staged_file.h"
#include "voice/voice_error.h"
#include "voice/voice_files.h"

namespace veltrin {

namespace fs = std::filesystem;

namespace {

// What an installed file may be: a program for everyone to run, or data for everyone to read.
// Never set-id, never writable by others, whatever the archive (or tar running as root) says.
constexpr mode_t kProgramMode = 0755;
constexpr mode_t kDataMode = 0644;
constexpr mode_t kFolderMode = 0755;

mode_t installed_mode(mode_t archived) {
    return (archived & 0111) != 0 ? kProgramMode : kDataMode;
}

bool is_plain_name(const std::string& text) {
    return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos;
}

// Opens an entry of the unpack folder without following a link in its last part: a link must
// never lead the copy out of the archive's own files.
UniqueFd open_entry(int folder_fd, const std::string& name, int flags) {
    UniqueFd fd(::openat(folder_fd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        throw OsError(errno);
    return fd;
}

// A regular file of the unpack folder, checked again once open: what was looked at before may
// have been replaced since.
UniqueFd open_regular_file(int folder_fd, const std::string& name) {
    UniqueFd fd = open_entry(folder_fd, name, O_RDONLY | O_NONBLOCK);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        throw OsError(errno);
    if (!S_ISREG(info.st_mode))
        throw OsError(EINVAL, name + " is not a regular file");
    return fd;
}

// The entry names of an open folder, "." and ".." left out.
std::vector<std::string> folder_entries(int folder_fd) {
    const UniqueDir dir = open_listing_at(folder_fd);
    if (!dir)
        throw OsError(errno);
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
        errno = 0;
    }
    if (errno != 0)
        throw OsError(errno);
    return names;
}

// Replaces `target` with a link to `link_target`, through a temporary name and a rename.
void link_replacing(const std::string& link_target, const fs::path& target) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path name = temporary_entry_name(target.parent_path());
        if (::symlink(link_target.c_str(), name.c_str()) != 0) {
            if (errno == EEXIST)
                continue;
            throw OsError(errno);
        }
        if (::rename(name.c_str(), target.c_str()) != 0) {
            const int error = errno;
            ::unlink(name.c_str());
            throw OsError(error);
        }
        return;
    }
    throw OsError(EEXIST);
}

// A folder of the voice folder to copy into: a real folder, never a link to somewhere else.
// Answers whether it was made here.
bool make_folder(const fs::path& target) {
    if (::mkdir(target.c_str(), kFolderMode) == 0)
        return true;
    if (errno != EEXIST)
        throw OsError(errno);
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0)
        throw OsError(errno);
    if (!S_ISDIR(info.st_mode))
        throw OsError(ENOTDIR);
    return false;
}

void copy_folder_contents(int folder_fd, const fs::path& target, NewEntries& made);

void copy_entry(int folder_fd, const std::string& name, const fs::path& target, NewEntries& made) {
    struct stat info {};
    if (::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        throw OsError(errno);
    if (S_ISLNK(info.st_mode)) {
        // A versioned library's chain of links stays a chain of links beside it; a link that
        // names anything but a neighbour could point out of the folder, and is left behind.
        const std::string link_target =
            read_link_target_at(folder_fd, name, static_cast<size_t>(info.st_size));
        if (is_plain_name(link_target)) {
            const bool fresh = NewEntries::is_free(target);
            link_replacing(link_target, target);
            if (fresh)
                made.add_file(target);
        }
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        const UniqueFd sub = open_entry(folder_fd, name, O_RDONLY | O_DIRECTORY);
        if (make_folder(target))
            made.add_folder(target);
        copy_folder_contents(sub.get(), target, made);
        return;
    }
    if (S_ISREG(info.st_mode)) {
        const UniqueFd source = open_regular_file(folder_fd, name);
        const bool fresh = NewEntries::is_free(target);
        copy_file_replacing(source.get(), target, installed_mode(info.st_mode));
        if (fresh)
            made.add_file(target);
    }
    // Sockets, pipes and devices have no place in a program folder.
}

void copy_folder_contents(int folder_fd, const fs::path& target, NewEntries& made) {
    for (const std::string& name : folder_entries(folder_fd))
        copy_entry(folder_fd, name, target / name, made);
}

}  // namespace

void install_piper_files(const fs::path& unpacked, const fs::path& voice_dir) {
    NewEntries made;
    try {
        // Neither the archive's folder nor its program may be a link: either could lead to any
        // file of the system, which would then be installed readable and executable by all.
        UniqueFd folder(::open(unpacked.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder) {
            if (errno == ENOENT)
                throw VoiceError("the release archive holds no piper/piper program");
            if (errno == ELOOP || errno == ENOTDIR)
                throw VoiceError("the release archive's piper folder is not a folder");
            throw OsError(errno);
        }
        const std::string program(kPiperProgramName);
        struct stat info {};
        if (::fstatat(folder.get(), program.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                throw VoiceError("the release archive holds no piper/piper program");
            throw OsError(errno);
        }
        if (!S_ISREG(info.st_mode))
            throw VoiceError("the release archive's piper/piper is not a regular file");
        // Opened before anything is copied, so that a program that cannot be read leaves the
        // voice folder as it was.
        const UniqueFd program_fd = open_regular_file(folder.get(), program);
        for (const std::string& name : folder_entries(folder.get())) {
            if (name != program)
                copy_entry(folder.get(), name, voice_dir / name, made);
        }
        copy_file_replacing(program_fd.get(), voice_dir / program, kProgramMode);
    } catch (const std::exception& e) {
        // A copy cut short (a full disk, say) would keep the space of everything copied so far
        // and leave a half program that no install completes.
        made.remove_all();
        throw VoiceError(std::string("Failed to install piper: ") + e.what());
    }
}

}  // namespace veltrin
