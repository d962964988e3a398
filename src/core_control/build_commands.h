#pragma once

namespace veltrin {

class CommandTable;

// The developer build's commands: build_veltrin and get_build_running.
void register_build_commands(CommandTable& table);

}  // namespace veltrin
