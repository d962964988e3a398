#pragma once

namespace veltrin {

class CommandTable;

// The agent core's commands: get_status and get_logs (the shared state, unchanged),
// check_veltrin_path, get_binary_status, start_veltrin, stop_veltrin, restart_veltrin and
// get_log_file_tail.
void register_core_control_commands(CommandTable& table);

}  // namespace veltrin
