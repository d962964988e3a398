#pragma once
// The one place that knows every subsystem's commands.

#include "host/command_table.h"

namespace veltrin {

// The table with every command of the launcher registered.
const CommandTable& launcher_commands();

}  // namespace veltrin
