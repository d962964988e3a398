#pragma once
// The engine's helper processes (its web and network processes) outlive the window that started
// them by a moment, and write into that program's HOME as they go (its website storage). A test
// ends them before it removes the HOME, or the folder comes back as litter in the temporary folder.

#include <sys/types.h>

namespace veltrin::testing {

// Kills what is left of the process group `group` and waits, at most 10 s, until nothing of it
// runs. For a launcher that has ended: it led that group, so what is left is its own.
void end_what_is_left_of_group(pid_t group);

// Kills this process's own engine helpers (children whose program name begins with "WebKit") and
// waits, at most 10 s, until they no longer run. For the end of a process that made a web view.
void end_own_engine_helpers();

}  // namespace veltrin::testing
