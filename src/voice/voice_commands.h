#pragma once

namespace veltrin {

class CommandTable;

// check_voice_status (synchronous) and install_voice (on the worker pool).
void register_voice_commands(CommandTable& table);

}  // namespace veltrin
