#pragma once
// What the system's process table (/proc) says about processes: the one reader of it.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace veltrin {

// The parent and process group of a process that has not ended.
struct ProcessStat {
    pid_t parent = 0;
    pid_t group = 0;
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

// The live members of the process group `group`; none when /proc cannot be read.
std::vector<pid_t> live_group_members(pid_t group);

// As live_group_members(), but none at all when /proc cannot be read (too many open files, say),
// so that a group that cannot be looked at is never taken for an empty one.
std::optional<std::vector<pid_t>> read_live_group_members(pid_t group);

}  // namespace veltrin
