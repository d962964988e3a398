#pragma once
// Names the launcher's own threads, so a look at the process (top -H, /proc/<pid>/task/*/comm,
// a debugger, the benches) tells them from the threads of the engine and its libraries.

#include <string_view>

namespace veltrin {

// Names the calling thread; the system keeps the first 15 bytes. Failures are ignored.
void name_this_thread(std::string_view name);

}  // namespace veltrin
