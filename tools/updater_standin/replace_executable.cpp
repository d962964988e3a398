/*
 * Replaces an executable by copying the new one beside the file that is actually overwritten,
 * under a fresh hidden name, syncing it and renaming it over that file. resolve_target picks the
 * file to overwrite, TemporaryFile creates the copy and unlinks it on every early return,
 * copy_bytes fills it, and sync_folder makes the rename durable. The data is synced and the
 * descriptor closed before the rename, so the target name never points at a half-written file.
 */
#include "replace_executable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "unique_fd.h"

namespace veltrin::updater_standin {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kExecutableMode = 0755;
// Caps the numbered names tried for the temporary file at suffixes 0 through 99.
constexpr int kNameAttempts = 100;

std::string system_error_text() {
    return std::strerror(errno);
}

// The file whose content is replaced: the old path itself, or the file its link chain leads to.
std::optional<std::string> resolve_target(const std::string& old_path, std::string& error) {
    struct stat link_status {};
    // A path that lstat cannot examine, or that is not a symbolic link, is used exactly as given.
    if (::lstat(old_path.c_str(), &link_status) != 0 || !S_ISLNK(link_status.st_mode)) {
        return old_path;
    }
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(old_path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) {
        error = "cannot resolve the link " + old_path + ": " + system_error_text();
        return std::nullopt;
    }
    return std::string(resolved.get());
}

// A temporary file that is removed again unless it was renamed into place.
class TemporaryFile {
  public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    // The descriptor is closed before the name is unlinked.
    ~TemporaryFile() {
        fd_.reset();
        if (!path_.empty())
            ::unlink(path_.c_str());
    }

    bool create(const fs::path& beside, std::string& error) {
        const fs::path folder = beside.has_parent_path() ? beside.parent_path() : fs::path(".");
        // For a target /opt/app/veltrin in process 4321, the names tried are
        // /opt/app/.veltrin.update-4321-0, then -1 and so on; O_EXCL makes creation fail on a name
        // that already exists instead of reusing it.
        const std::string stem =
            "." + beside.filename().string() + ".update-" + std::to_string(::getpid()) + "-";
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            const std::string candidate = (folder / (stem + std::to_string(attempt))).string();
            UniqueFd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                               kExecutableMode));
            if (fd) {
                path_ = candidate;
                fd_ = std::move(fd);
                // The mode asked for at creation is narrowed by the umask.
                if (::fchmod(fd_.get(), kExecutableMode) != 0) {
                    error = "cannot set the mode of " + path_ + ": " + system_error_text();
                    return false;
                }
                return true;
            }
            // Only a name clash moves on to the next number; any other failure, such as a
            // read-only folder, ends the attempt at once.
            if (errno != EEXIST) {
                error =
                    "cannot create a file beside " + beside.string() + ": " + system_error_text();
                return false;
            }
        }
        error = "cannot find a free temporary name beside " + beside.string();
        return false;
    }

    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }

    // Closes the file, reporting a late write error, before it is renamed.
    bool close(std::string& error) {
        // release hands the descriptor over, so fd_ is empty afterwards and the destructor does
        // not close it again.
        if (::close(fd_.release()) != 0) {
            error = "cannot write " + path_ + ": " + system_error_text();
            return false;
        }
        return true;
    }

    // Clearing the path stops the destructor from unlinking the file that now carries the target's
    // name.
    void keep() { path_.clear(); }

  private:
    UniqueFd fd_;
    std::string path_;
};

bool copy_bytes(int from, int to, std::string& error) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = "cannot read the new executable: " + system_error_text();
            return false;
        }
        // write may accept fewer bytes than asked, so the loop resumes at done until the whole
        // chunk is out.
        for (ssize_t done = 0; done < got;) {
            const ssize_t written =
                ::write(to, buffer + done, static_cast<std::size_t>(got - done));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                error = "cannot write the new executable: " + system_error_text();
                return false;
            }
            done += written;
        }
    }
}

void sync_folder(const fs::path& file) {
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    // fsync on the folder makes the rename itself durable; its failure is ignored because the
    // replacement has already happened.
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd)
        ::fsync(fd.get());
}

}  // namespace

std::optional<std::string> replace_executable(const std::string& old_path,
                                              const std::string& new_path) {
    // O_NONBLOCK keeps a FIFO from stalling the open; the type check is made on what was opened,
    // so the file cannot change between the check and the copy.
    UniqueFd source(::open(new_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!source)
        return "cannot open the new executable " + new_path + ": " + system_error_text();
    struct stat source_status {};
    if (::fstat(source.get(), &source_status) != 0) {
        return "cannot examine the new executable " + new_path + ": " + system_error_text();
    }
    if (!S_ISREG(source_status.st_mode)) {
        return "refusing to install " + new_path + ": it is not a regular file";
    }
    ::fcntl(source.get(), F_SETFL, 0);

    std::string error;
    const auto target = resolve_target(old_path, error);
    if (!target)
        return error;

    TemporaryFile temporary;
    // The temporary sits in the target's own folder, so the rename below stays within one file
    // system.
    if (!temporary.create(*target, error) || !copy_bytes(source.get(), temporary.fd(), error)) {
        return error;
    }
    if (::fsync(temporary.fd()) != 0) {
        return "cannot sync " + temporary.path() + ": " + system_error_text();
    }
    if (!temporary.close(error))
        return error;
    // rename swaps the target in one step: a reader sees either the old file or the new one, never
    // a mix.
    if (::rename(temporary.path().c_str(), target->c_str()) != 0) {
        return "cannot replace " + *target + ": " + system_error_text();
    }
    temporary.keep();
    sync_folder(*target);
    return std::nullopt;
}

}  // namespace veltrin::updater_standin
