#include "support/small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "common/unique_fd.h"

namespace veltrin::test_support {

namespace {

std::runtime_error failure(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// Appends pieces of `size` bytes until the disk refuses one.
void write_until_refused(int fd, size_t size) {
    const std::vector<char> piece(size, 'f');
    for (;;) {
        const ssize_t n = ::write(fd, piece.data(), piece.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
    }
}

}  // namespace

SmallDisk::SmallDisk(size_t bytes, size_t inodes) : mount_point_("veltrin-small-disk") {
    const std::string options =
        "size=" + std::to_string(bytes) + ",nr_inodes=" + std::to_string(inodes) + ",mode=0755";
    if (::mount("tmpfs", path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        throw failure("cannot mount a small tmpfs on " + path().string());
    // The fillers live in a folder of their own so that free_up() finds exactly them.
    filler_dir_ = path() / ".filler";
    std::filesystem::create_directory(filler_dir_);
}

SmallDisk::~SmallDisk() {
    // Lazy: a descriptor the product still holds must not keep the mount (and the test) alive.
    ::umount2(path().c_str(), MNT_DETACH);
}

void SmallDisk::fill() {
    const std::string name = (filler_dir_ / ("blocks-" + std::to_string(::getpid()))).string();
    const UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!fd)
        throw failure("cannot make the filler " + name);
    write_until_refused(fd.get(), 4096);
    // Then whatever bytes are left under a block.
    write_until_refused(fd.get(), 1);
}

void SmallDisk::fill_inodes() {
    for (size_t i = 0;; ++i) {
        const std::string name = (filler_dir_ / ("inode-" + std::to_string(i))).string();
        const UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!fd)
            break;
    }
}

void SmallDisk::free_up() {
    for (const auto& entry : std::filesystem::directory_iterator(filler_dir_))
        std::filesystem::remove(entry.path());
}

size_t SmallDisk::free_bytes() const {
    struct statvfs info {};
    if (::statvfs(path().c_str(), &info) != 0)
        throw failure("cannot read " + path().string());
    return static_cast<size_t>(info.f_bavail) * info.f_frsize;
}

}  // namespace veltrin::test_support
