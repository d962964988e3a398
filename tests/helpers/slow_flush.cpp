// Preloaded (LD_PRELOAD) into a token writer by a test: every fsync takes 40 ms longer, as on a
// slow or busy disk, so each store holds the token file's lock for a while and its writer comes
// back for the lock at once after letting it go. Every call still reaches the C library.

#include <dlfcn.h>
#include <errno.h>
#include <time.h>

namespace {

void wait_a_while() {
    timespec left{0, 40'000'000};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace

extern "C" int fsync(int fd) {
    wait_a_while();
    using Fsync = int (*)(int);
    static const auto next = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
    return next(fd);
}
