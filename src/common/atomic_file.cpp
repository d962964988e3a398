#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/os_error.h"
#include "common/temp_file_sweep.h"
#include "common/unique_fd.h"

namespace veltrin {

std::filesystem::path resolve_links(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    // A bounded walk: a loop of links ends as the last path reached.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, error)))
            break;
        std::filesystem::path target = std::filesystem::read_symlink(current, error);
        if (error)
            break;
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return current;
}

void write_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    const std::filesystem::path target = resolve_links(path);
    std::filesystem::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    // What an interrupted earlier write of this file left goes first, so strays never pile up.
    remove_stray_temp_files_of(target);
    std::string pattern = (folder / temp_file_template(target)).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');

    // mkostemp creates the file with 0600; the final bits are set before any byte is written.
    UniqueFd fd(mkostemp(name.data(), O_CLOEXEC));
    if (!fd)
        throw OsError(errno);
    const std::string temporary(name.data());
    auto fail = [&](int error) {
        fd.reset();
        unlink(temporary.c_str());
        throw OsError(error);
    };
    if (fchmod(fd.get(), mode) != 0)
        fail(errno);
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        written += static_cast<size_t>(n);
    }
    if (fsync(fd.get()) != 0)
        fail(errno);
    if (close(fd.release()) != 0)
        fail(errno);
    if (rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        throw OsError(error);
    }
    // Make the rename itself durable; a failure here changes nothing for the reader.
    UniqueFd directory(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory)
        fsync(directory.get());
}

}  // namespace veltrin
