#pragma once

namespace veltrin {

class CommandTable;

// save_setup_config (the wizard's choices into the configuration file, announced with
// "setup-state-changed") and browse_workspace_folder (the desktop's folder picker).
void register_setup_save_commands(CommandTable& table);

}  // namespace veltrin
