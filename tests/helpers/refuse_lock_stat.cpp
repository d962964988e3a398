// Preloaded (LD_PRELOAD) into a launcher process by a test: fstat of a descriptor open on a file
// whose name ends in ".lock" fails with EIO, as on a failing disk. Every other call goes to the C
// library.

#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace {

bool is_open_on_a_lock_file(int fd) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t size = ::readlink(link.c_str(), target, sizeof target);
    return size > 0 && std::string_view(target, static_cast<size_t>(size)).ends_with(".lock");
}

template <typename Stat>
int refused_or_next(const char* name, int fd, Stat* info) {
    if (is_open_on_a_lock_file(fd)) {
        errno = EIO;
        return -1;
    }
    using Call = int (*)(int, Stat*);
    const auto next = reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
    return next(fd, info);
}

}  // namespace

extern "C" int fstat(int fd, struct stat* info) {
    return refused_or_next("fstat", fd, info);
}

extern "C" int fstat64(int fd, struct stat64* info) {
    return refused_or_next("fstat64", fd, info);
}
