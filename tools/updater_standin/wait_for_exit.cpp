/*
 * Decides whether a process has finished by reading its /proc/PID/stat line, and polls that check
 * until it holds.
 */
#include "wait_for_exit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "unique_fd.h"

namespace veltrin::updater_standin {

bool has_exited(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // A missing /proc entry, or one with nothing to read, means the process is gone.
    if (!fd)
        return true;

    char buffer[1024];
    ssize_t got = 0;
    do {
        got = ::read(fd.get(), buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    if (got <= 0)
        return true;

    // "pid (comm) S ...": the name may itself hold ") ", so the state follows the last one.
    const std::string_view stat(buffer, static_cast<std::size_t>(got));
    const auto name_end = stat.rfind(')');
    // With "123 (a) b) Z 1", rfind lands on the ")" after b and the state Z is two characters on;
    // a line too short to hold a state also counts as exited.
    if (name_end == std::string_view::npos || name_end + 2 >= stat.size())
        return true;
    const char state = stat[name_end + 2];
    return state == 'Z' || state == 'X' || state == 'x';
}

void wait_for_exit(pid_t pid) {
    while (!has_exited(pid))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace veltrin::updater_standin
