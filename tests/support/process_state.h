#pragma once
// Whether a process still runs, as /proc tells it: the one test of "alive and not a zombie" the
// tests share.

#include <sys/types.h>

#include <chrono>
#include <vector>

namespace veltrin::testing {

// Whether `pid` is a live process: neither gone nor ended and waiting to be reaped by whoever
// adopted it.
bool process_runs(pid_t pid);

// Whether `pid` stops running (see process_runs) within `limit`, looked at every 20 ms.
bool stops_running_within(pid_t pid, std::chrono::milliseconds limit);

// Whether `pid` is stopped (by a signal) within `limit`, looked at every 20 ms. A signal that
// stops a process takes hold only once the process runs again, which on a loaded machine may be
// a while after it was sent.
bool is_stopped_within(pid_t pid, std::chrono::milliseconds limit);

// Whether `pid` is gone from the process table within `limit`, zombie and all: it has been
// reaped. Looked at every 20 ms.
bool is_reaped_within(pid_t pid, std::chrono::milliseconds limit);

// The children of this process, zombies included.
std::vector<pid_t> own_children();

}  // namespace veltrin::testing
