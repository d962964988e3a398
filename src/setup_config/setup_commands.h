#pragma once

namespace veltrin {

class CommandTable;

// get_setup_state (the setup verdict, recomputed from the configuration file on every call),
// save_setup_config (the wizard's choices into the configuration file, announced with
// "setup-state-changed") and browse_workspace_folder (the desktop's folder picker).
void register_setup_commands(CommandTable& table);

}  // namespace veltrin
