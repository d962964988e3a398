#include "voice/piper_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "common/os_error.h"
#include "voice/staged_file.h"
#include "voice/voice_error.h"
#include "voice/voice_files.h"

namespace veltrin {

namespace fs = std::filesystem;

namespace {

bool is_plain_name(const fs::path& target) {
    const std::string& text = target.native();
    return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos;
}

// Replaces `target` with a link to `link_target`, through a temporary name and a rename.
void link_replacing(const fs::path& link_target, const fs::path& target) {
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

void copy_tree_entry(const fs::path& source, const fs::path& target);

void copy_folder_contents(const fs::path& source, const fs::path& target) {
    std::error_code error;
    for (fs::directory_iterator it(source, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        copy_tree_entry(it->path(), target / it->path().filename());
    }
    if (error)
        throw OsError(error.value());
}

void copy_tree_entry(const fs::path& source, const fs::path& target) {
    struct stat info {};
    if (::lstat(source.c_str(), &info) != 0)
        throw OsError(errno);
    if (S_ISLNK(info.st_mode)) {
        std::error_code error;
        const fs::path link_target = fs::read_symlink(source, error);
        if (error)
            throw OsError(error.value());
        if (is_plain_name(link_target))
            link_replacing(link_target, target);
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        if (::mkdir(target.c_str(), 0777) != 0 && errno != EEXIST)
            throw OsError(errno);
        copy_folder_contents(source, target);
        return;
    }
    if (S_ISREG(info.st_mode))
        copy_file_replacing(source, target, info.st_mode & 07777);
    // Sockets, pipes and devices have no place in a program folder.
}

}  // namespace

void install_piper_files(const fs::path& unpacked, const fs::path& voice_dir) {
    try {
        const fs::path program = unpacked / kPiperProgramName;
        struct stat info {};
        if (::stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            throw VoiceError("the release archive holds no piper/piper program");
        std::error_code error;
        for (fs::directory_iterator it(unpacked, error); !error && it != fs::directory_iterator();
             it.increment(error)) {
            if (it->path().filename() != kPiperProgramName)
                copy_tree_entry(it->path(), voice_dir / it->path().filename());
        }
        if (error)
            throw OsError(error.value());
        copy_file_replacing(program, voice_dir / kPiperProgramName, 0755);
    } catch (const std::exception& e) {
        throw VoiceError(std::string("Failed to install piper: ") + e.what());
    }
}

}  // namespace veltrin
