#pragma once

#include <sys/types.h>

namespace veltrin::updater_standin {

// True once the process is gone or only a zombie is left of it. The launcher's parent may not
// reap it for a while, and a zombie still answers kill(pid, 0), so the state in /proc decides.
bool has_exited(pid_t pid);

// Polls has_exited every 50 ms until it holds.
void wait_for_exit(pid_t pid);

}  // namespace veltrin::updater_standin
