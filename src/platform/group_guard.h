#pragma once
// The guard that ends a child's process group once the launcher is gone, however it went.
//
// The kernel's parent-death signal reaches only the direct child; what the child started lives
// on under init. So each such group gets a guard: a tiny program of its own (tools/group_guard),
// started inside the group by the group's first process before that process runs its program,
// with every catchable signal ignored. It holds the read end of a pipe whose only write end the
// launcher holds, and when the pipe ends (the kernel closes the launcher's descriptors when it
// dies, SIGKILL included) it kills the whole group, itself included. Being a member, the guard
// keeps the group's id from being reused for as long as it is not reaped, so signalling the
// group is safe until then.
//
// The launcher carries the program inside itself and runs it from an anonymous memory file, so
// nothing has to be installed and a guard loads no shared library.

#include <string>
#include <string_view>
#include <vector>

namespace veltrin {

// The guard program, exactly as the build took it in.
std::string_view group_guard_image();

// Its argument vector: only the name a process list shows.
std::vector<std::string> group_guard_arguments();

}  // namespace veltrin
