#include "providers/support/lock_holder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "common/unique_fd.h"

namespace veltrin::testing {

LockHolder::LockHolder(const std::filesystem::path& lock_file, unsigned max_seconds) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    UniqueFd ready_read(ends[0]);
    UniqueFd ready_write(ends[1]);
    const std::string path = lock_file.string();
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Only calls that are safe after fork in a process with threads.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
            ::_exit(1);
        if (::write(ends[1], "held", 4) != 4)
            ::_exit(1);
        ::alarm(max_seconds);
        while (true)
            ::pause();
    }
    ready_write.reset();
    char held[4];
    // The child writes once it holds the lock; end of file means it failed to.
    if (::read(ready_read.get(), held, sizeof held) != static_cast<ssize_t>(sizeof held)) {
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("the lock holder could not take " + path);
    }
}

LockHolder::~LockHolder() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

}  // namespace veltrin::testing
