#pragma once

namespace veltrin {

class CommandTable;

// get_status and get_logs: read the shared state without changing it.
void register_status_commands(CommandTable& table);

}  // namespace veltrin
