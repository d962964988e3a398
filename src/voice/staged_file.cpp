#include "voice/staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

#include "common/os_error.h"
#include "common/temp_file_sweep.h"

namespace veltrin {

namespace fs = std::filesystem;

namespace {

constexpr int kAttempts = 16;

// Links an unnamed file into the folder under a fresh temporary name.
fs::path link_unnamed(int fd, const fs::path& folder) {
    const std::string proc_path = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const fs::path name = temporary_entry_name(folder);
        if (::linkat(AT_FDCWD, proc_path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return name;
        }
        int error = errno;
        if (error == ENOENT) {
            // Without /proc, the descriptor itself can be linked (this needs privilege).
            if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)
                return name;
            error = errno;
        }
        if (error != EEXIST)
            throw OsError(error);
    }
    throw OsError(EEXIST);
}

}  // namespace

fs::path temporary_entry_name(const fs::path& folder) {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char kHex[] = "0123456789abcdef";
    // Named after the writer's pid like any replacement's temporary file, so that an install
    // can tell what a killed writer left behind (a partial download, maybe gigabytes) from what
    // a running one is writing, and sweep it away.
    std::string name = temp_file_template(folder / kStagedFileStem);
    for (size_t i = name.size() - 6; i < name.size(); ++i)
        name[i] = kHex[generator() % 16];
    return folder / name;
}

StagedFile::StagedFile(const fs::path& folder, mode_t mode) : folder_(folder) {
    fd_.reset(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    if (fd_)
        return;
    // File systems without unnamed files answer one of these; anything else is a real failure.
    if (errno != EOPNOTSUPP && errno != EISDIR)
        throw OsError(errno);
    for (int attempt = 0; attempt < kAttempts && !fd_; ++attempt) {
        fs::path name = temporary_entry_name(folder);
        fd_.reset(::open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, mode));
        if (fd_)
            named_ = std::move(name);
        else if (errno != EEXIST)
            throw OsError(errno);
    }
    if (!fd_)
        throw OsError(EEXIST);
}

StagedFile::~StagedFile() {
    if (!committed_ && !named_.empty())
        ::unlink(named_.c_str());
}

void StagedFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw OsError(errno);
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

void StagedFile::set_mode(mode_t mode) {
    if (::fchmod(fd_.get(), mode) != 0)
        throw OsError(errno);
}

void StagedFile::commit(const fs::path& target) {
    if (::fsync(fd_.get()) != 0)
        throw OsError(errno);
    if (named_.empty())
        named_ = link_unnamed(fd_.get(), folder_);
    if (::rename(named_.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(named_.c_str());
        named_.clear();
        throw OsError(error);
    }
    committed_ = true;
}

void copy_file_replacing(int source_fd, const fs::path& target, mode_t mode) {
    StagedFile copy(target.parent_path().empty() ? fs::path(".") : target.parent_path(), 0600);
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(source_fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw OsError(errno);
        }
        if (got == 0)
            break;
        copy.write(std::string_view(buffer, static_cast<size_t>(got)));
    }
    copy.set_mode(mode);
    copy.commit(target);
}

}  // namespace veltrin
