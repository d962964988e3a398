#pragma once
// What the system's process table (/proc) says about processes: the one reader of it.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrin {

// The parent, process group and start of a process that has not ended.
struct ProcessStat {
    pid_t parent = 0;
    pid_t group = 0;
    // When it started, in clock ticks after boot. With the pid it names one process for as long as
    // the system runs: a pid handed out again goes to a process that starts later.
    uint64_t start_time = 0;
};

// Every process id in /proc at the moment of the look; empty when /proc cannot be read.
std::vector<pid_t> all_process_ids();

// How many times this process has listed /proc for the calls here, readable or not: what a
// watch's look costs grows with the machine's processes, how often it looks does not, so the
// tests of a watch count these.
uint64_t process_table_looks();

// None when the process is gone, cannot be read, or has ended and waits to be reaped: a zombie
// holds nothing and runs nothing.
std::optional<ProcessStat> read_live_process_stat(pid_t pid);

// Whether the process that `pid` and `start_time` name still runs (a zombie does not): false when
// the pid is gone or now names a process started at another time; none when the look itself
// failed (too many open files, say), which says nothing about the process.
std::optional<bool> process_runs(pid_t pid, uint64_t start_time);

// The name the kernel keeps for a process's program (the start of its file name, at most 15 bytes);
// none when the process is gone or cannot be looked at.
std::optional<std::string> read_process_name(pid_t pid);

// Whether a process other than this one runs a program named `name` (as read_process_name gives
// it); none when /proc cannot be read, so a look that failed is never taken for no such process.
std::optional<bool> another_process_named(std::string_view name);

// The live members of the process group `group`; none when /proc cannot be read.
std::vector<pid_t> live_group_members(pid_t group);

// As live_group_members(), but none at all when /proc cannot be read (too many open files, say),
// so that a group that cannot be looked at is never taken for an empty one.
std::optional<std::vector<pid_t>> read_live_group_members(pid_t group);

}  // namespace veltrin
