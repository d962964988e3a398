#pragma once

namespace veltrin {

class CommandTable;

// get_setup_state: the setup verdict, recomputed from the configuration file on every call.
void register_setup_commands(CommandTable& table);

}  // namespace veltrin
