#pragma once

#include "core_control/build_output_wait.h"

namespace veltrin {

class CommandTable;

// The developer build's commands: build_veltrin and get_build_running, with the built-in wait for
// a build's output.
void register_build_commands(CommandTable& table);
// The same commands waiting as `output_wait` says (a test program's own bounds).
void register_build_commands(CommandTable& table, BuildOutputWait output_wait);

}  // namespace veltrin
