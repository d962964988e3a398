#pragma once

namespace veltrin {

class CommandTable;

// open_web_ui, hide_to_tray, show_window, minimize_window and exit_app. Each answers null; window
// operations that fail are ignored.
void register_shell_commands(CommandTable& table);

}  // namespace veltrin
