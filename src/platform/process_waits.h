#pragma once
// Bounded waits for processes to end: the one place that watches process descriptors until a
// deadline, and the one bounded reap of a child.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <vector>

#include "common/unique_fd.h"

namespace veltrin {

using WaitDeadline = std::chrono::steady_clock::time_point;

// Waits until every process behind `pidfds` (pidfd_open descriptors) has ended, or `deadline`
// has passed; whether they all ended.
bool wait_for_pidfds(const std::vector<UniqueFd>& pidfds, WaitDeadline deadline);

// Waits until the child `pid` of this process has ended and reaps it, or `deadline` has passed;
// its wait status, none when it was not reaped by then. A process descriptor wakes the wait as
// the child ends; a child that has ended but cannot be reaped yet (a tracer holds it), or one
// that no descriptor can be had for, is asked again after a growing pause. Throws OsError when
// the child cannot be waited for (it is not ours, or someone else reaped it).
std::optional<int> reap_by(pid_t pid, WaitDeadline deadline);

}  // namespace veltrin
