// Preloaded (LD_PRELOAD) into a launcher process by a test: chmod of a folder named ".veltrin"
// fails with EPERM, as it does on a file system that keeps modes of its own. Every other call goes
// to the C library.

#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>

#include <string_view>

extern "C" int chmod(const char* path, mode_t mode) {
    if (std::string_view(path).ends_with("/.veltrin")) {
        errno = EPERM;
        return -1;
    }
    using Chmod = int (*)(const char*, mode_t);
    static const auto next = reinterpret_cast<Chmod>(::dlsym(RTLD_NEXT, "chmod"));
    return next(path, mode);
}
