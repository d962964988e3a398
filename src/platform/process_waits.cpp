#include "platform/process_waits.h"

#include <poll.h>
#include <sys/wait.h>
// This glibc's header declares the pidfd calls without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <cerrno>
#include <thread>

#include "common/os_error.h"

namespace veltrin {

namespace {

// The pauses between looks at a child that no descriptor wakes us for: short at first, for a
// child that is about to be reaped, then long enough to cost nothing while it is held.
constexpr auto kFirstPause = std::chrono::milliseconds(1);
constexpr auto kLongestPause = std::chrono::milliseconds(50);

// What is left until `deadline`, rounded up to whole milliseconds for poll(); zero once past.
int milliseconds_left(WaitDeadline deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

}  // namespace

bool wait_for_pidfds(const std::vector<UniqueFd>& pidfds, WaitDeadline deadline) {
    std::vector<pollfd> watches;
    for (const UniqueFd& pidfd : pidfds)
        watches.push_back(pollfd{pidfd.get(), POLLIN, 0});
    while (!watches.empty()) {
        const int left = milliseconds_left(deadline);
        if (left == 0)
            return false;
        const int ready = ::poll(watches.data(), watches.size(), left);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready > 0)
            std::erase_if(watches, [](const pollfd& watch) { return watch.revents != 0; });
    }
    return true;
}

std::optional<int> reap_by(pid_t pid, WaitDeadline deadline) {
    const UniqueFd pidfd(static_cast<int>(::pidfd_open(pid, 0)));
    bool ended = false;
    auto pause = kFirstPause;
    while (true) {
        int status = 0;
        const pid_t result = ::waitpid(pid, &status, WNOHANG);
        if (result > 0)
            return status;
        if (result < 0 && errno != EINTR)
            throw OsError(errno);
        if (result < 0)
            continue;
        const int left = milliseconds_left(deadline);
        if (left == 0)
            return std::nullopt;
        if (pidfd && !ended) {
            pollfd watch{pidfd.get(), POLLIN, 0};
            ended = ::poll(&watch, 1, left) > 0;
            continue;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::milliseconds>(pause, std::chrono::milliseconds(left)));
        pause = std::min<std::chrono::milliseconds>(pause * 2, kLongestPause);
    }
}

}  // namespace veltrin
