/*
 * Reads process facts from /proc. The state letter comes from a process's stat line. The polling
 * helpers check either that letter or whether the /proc entry exists, every 20 ms until a
 * deadline. own_children collects the PIDs listed in each thread's children file.
 */
#include "support/process_state.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace veltrin::testing {

namespace {

// The state letter of /proc/<pid>/stat; 0 when it cannot be read.
char process_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return 0;
    // "pid (comm) state ...": the name may hold anything, so the state is found from the last
    // closing parenthesis.
    const size_t name_end = stat.rfind(')');
    // The letter sits two places after the last ')': in "42 (a) b) S 1", rfind finds index 8 and
    // the state 'S' is at 10. A line too short to reach it gives 0.
    if (name_end == std::string::npos || name_end + 2 >= stat.size())
        return 0;
    return stat[name_end + 2];
}

}  // namespace

bool process_runs(pid_t pid) {
    const char state = process_state(pid);
    // 0 (stat unreadable, as when the entry is gone), zombie 'Z' and dead 'X' all count as not
    // running.
    return state != 0 && state != 'Z' && state != 'X';
}

bool stops_running_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (process_runs(pid)) {
        // The state is looked at before the deadline, so a process already gone gives true even
        // with a zero limit.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool is_stopped_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Only 'T' ends the wait; a vanished process reads as 0, so this waits out the limit and
    // returns false.
    while (process_state(pid) != 'T') {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool is_reaped_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const std::filesystem::path entry = "/proc/" + std::to_string(pid);
    // /proc/<pid> stays while the process is a zombie, so its absence means it has been reaped.
    while (std::filesystem::exists(entry)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::vector<pid_t> own_children() {
    std::vector<pid_t> found;
    std::error_code ignored;
    // An error opening /proc/self/task ends the loop and leaves the list empty. Each thread's
    // children file lists only that thread's children, so every thread is read.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
        std::ifstream children(task.path() / "children");
        pid_t child = 0;
        while (children >> child)
            found.push_back(child);
    }
    return found;
}

}  // namespace veltrin::testing
