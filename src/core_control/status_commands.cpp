/*
 * Registers two synchronous commands that only read the shared state: get_status answers with the
 * agent status object, and get_logs answers with the log entries, oldest first.
 */
#include "core_control/status_commands.h"

#include "core_control/app_state.h"
#include "shell/command_table.h"

namespace veltrin {

void register_status_commands(CommandTable& table) {
    table.add_sync("get_status", [](CommandContext& call) {
        return CommandReply::success(get_status(call.state()).to_json());
    });
    table.add_sync("get_logs", [](CommandContext& call) {
        ordered_json list = ordered_json::array();
        // The list is copied under its lock, then converted outside it; unlike LogList::json(),
        // this answer has no byte bound.
        for (const LogEntry& entry : get_logs(call.state()))
            list.push_back(entry.to_json());
        return CommandReply::success(std::move(list));
    });
}

}  // namespace veltrin
