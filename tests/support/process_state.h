#pragma once
// Whether a process still runs, as /proc tells it: the one test of "alive and not a zombie" the
// tests share.

#include <sys/types.h>

#include <chrono>

namespace veltrin::testing {

// Whether `pid` is a live process: neither gone nor ended and waiting to be reaped by whoever
// adopted it.
bool process_runs(pid_t pid);

// Whether `pid` stops running (see process_runs) within `limit`, looked at every 20 ms.
bool stops_running_within(pid_t pid, std::chrono::milliseconds limit);

}  // namespace veltrin::testing
