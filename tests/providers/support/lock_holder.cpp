#include "providers/support/lock_holder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/unique_fd.h"

namespace veltrin::testing {

namespace {

// Whether /proc/locks lists a flock that `pid` holds on the file with `info`'s device and inode:
// "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; one blocked behind it reads "1: -> FLOCK".
bool holds_flock(pid_t pid, const struct stat& info) {
    char device[64];
    std::snprintf(device, sizeof device, "%02x:%02x:%lu", ::major(info.st_dev),
                  ::minor(info.st_dev), static_cast<unsigned long>(info.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, holder, where;
        fields >> number >> kind >> mode >> access >> holder >> where;
        if (kind == "FLOCK" && holder == std::to_string(pid) && where == device)
            return true;
    }
    return false;
}

}  // namespace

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

bool comes_to_hold_flock(pid_t pid, const std::filesystem::path& file,
                         std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        struct stat info {};
        if (::stat(file.c_str(), &info) == 0 && holds_flock(pid, info))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace veltrin::testing
