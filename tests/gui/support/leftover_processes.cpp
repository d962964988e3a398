#include "gui/support/leftover_processes.h"

#include <signal.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/process_table.h"
#include "support/process_state.h"

namespace veltrin::testing {

namespace {

constexpr auto kBound = std::chrono::seconds(10);
constexpr auto kPause = std::chrono::milliseconds(20);

std::vector<pid_t> own_engine_helpers() {
    std::vector<pid_t> helpers;
    for (const pid_t child : own_children()) {
        const auto name = read_process_name(child);
        if (name && name->starts_with("WebKit"))
            helpers.push_back(child);
    }
    return helpers;
}

}  // namespace

void end_what_is_left_of_group(pid_t group) {
    if (group <= 0)
        return;
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < deadline) {
        // Only while the group has a live member: a group id that names no group may be handed
        // out again as a pid, and a zombie's group is nobody's to signal.
        const auto members = read_live_group_members(group);
        if (members && members->empty())
            return;
        ::kill(-group, SIGKILL);
        std::this_thread::sleep_for(kPause);
    }
}

void end_own_engine_helpers() {
    const std::vector<pid_t> helpers = own_engine_helpers();
    for (const pid_t helper : helpers)
        ::kill(helper, SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    for (const pid_t helper : helpers) {
        while (read_live_process_stat(helper) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(kPause);
    }
}

}  // namespace veltrin::testing
