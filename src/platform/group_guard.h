#pragma once
// The guard that ends a child's process group once the launcher is gone, however it went.
//
// The kernel's parent-death signal reaches only the direct child; what the child started lives
// on under init. So each such group gets a guard: a process of its own that joins the group,
// holds the read end of a pipe whose only write end the launcher holds, and on the pipe's end
// (the kernel closes the launcher's descriptors when it dies, SIGKILL included) kills the whole
// group, itself last. Being a member, the guard keeps the group's id from being reused for as
// long as it is not reaped, so signalling the group is safe until then.
//
// The guard is this very executable started again with a marker argument: a constructor runs
// the guard before anything else of the program and never returns to it, so no extra file has
// to be installed and the guard's memory is a fresh image, not a copy of the launcher's.

#include <sys/types.h>

#include <string>
#include <vector>

namespace veltrin {

// The program and arguments that run a guard for the group `group`; its standard input must be
// the read end of the launcher's pipe.
std::string group_guard_program();
std::vector<std::string> group_guard_arguments(pid_t group);

}  // namespace veltrin
