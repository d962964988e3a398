#pragma once
// Looking for the processes a test started, and waiting for them to end, through /proc.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace veltrin::testing {

// The processes running exactly `command_line`.
std::vector<pid_t> processes_running(const std::vector<std::string>& command_line);

// Whether `pid` is gone within `limit`, or ended and waiting to be reaped by whoever adopted it
// (testing::stops_running_within).
bool ended_within(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(3));

// Whether no live process (a zombie waiting for its reaper does not count) belongs to the process
// group `group` within `limit`.
bool group_ended_within(pid_t group, std::chrono::milliseconds limit);

// The live processes of the process group `group`.
std::vector<pid_t> live_group_members(pid_t group);

}  // namespace veltrin::testing
