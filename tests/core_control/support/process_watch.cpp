/*
 * Finds test processes through /proc and polls until a process or a process group has ended.
 * processes_where reads each listed pid's information and keeps those the predicate accepts. The
 * other functions pass through to the platform helpers or poll them every 20 ms until a deadline.
 */
#include "core_control/support/process_watch.h"

#include <thread>

#include "core_control/stray_core_cleanup.h"
#include "platform/process_table.h"
#include "support/process_state.h"

namespace veltrin::testing {

namespace {

// The processes in /proc whose information `wanted` accepts.
template <typename Accept>
std::vector<pid_t> processes_where(Accept wanted) {
    std::vector<pid_t> found;
    for (const pid_t pid : all_process_ids()) {
        // A process can end between being listed and being read; then no information comes back
        // and the pid is skipped.
        const auto info = read_process_info(pid);
        if (info && wanted(*info))
            found.push_back(info->pid);
    }
    return found;
}

}  // namespace

std::vector<pid_t> processes_running(const std::vector<std::string>& command_line) {
    // Compares the whole argument vector, so extra or missing arguments do not match.
    return processes_where([&](const auto& info) { return info.command_line == command_line; });
}

std::vector<pid_t> live_group_members(pid_t group) {
    return veltrin::live_group_members(group);
}

bool group_ended_within(pid_t group, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls every 20 ms and checks once more after sleeping, so a group that empties at the last
    // moment still counts.
    while (!live_group_members(group).empty()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool ended_within(pid_t pid, std::chrono::milliseconds limit) {
    return stops_running_within(pid, limit);
}

}  // namespace veltrin::testing
