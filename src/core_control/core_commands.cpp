/*
 * Registers the agent core's commands on the command table. Each is a synchronous handler that
 * reads its arguments from the call, runs one core-control function and answers with JSON. The
 * build commands are registered at the end through register_build_commands.
 */
#include "core_control/core_commands.h"

#include "common/text.h"
#include "core_control/build_commands.h"
#include "core_control/output_log_file.h"
#include "core_control/process_control.h"
#include "core_control/veltrin_location.h"
#include "host/app_state.h"
#include "host/command_table.h"

namespace veltrin {

namespace {

// Turns log entries into a JSON array of their to_json() forms, in the order given. An empty range
// gives an empty array.
template <typename Entries>
ordered_json log_list(const Entries& entries) {
    ordered_json list = ordered_json::array();
    for (const LogEntry& entry : entries)
        list.push_back(entry.to_json());
    return list;
}

}  // namespace

void register_core_control_commands(CommandTable& table) {
    table.add_sync("get_status",
                   [](CommandContext& call) { return get_status(call.state()).to_json(); });
    // Registered as JSON text, so the log list's own json() text is the answer rather than a value
    // built here.
    table.add_sync_json_text("get_logs",
                             [](CommandContext& call) { return call.state().logs.json(); });
    table.add_sync("check_veltrin_path", [](CommandContext& call) -> ordered_json {
        return path_to_text(call.state().veltrin_path);
    });
    table.add_sync("get_binary_status",
                   [](CommandContext&) { return get_binary_status().to_json(); });
    table.add_sync("start_veltrin", [](CommandContext& call) {
        // A missing "profile" argument is passed on as none.
        std::optional<std::string> profile = call.optional_text("profile");
        return start_veltrin(call.app(), call.window(), std::move(profile)).to_json();
    });
    table.add_sync("stop_veltrin",
                   [](CommandContext& call) { return stop_veltrin(call.app()).to_json(); });
    table.add_sync("restart_veltrin", [](CommandContext& call) {
        return restart_veltrin(call.app(), call.window()).to_json();
    });
    table.add_sync("get_log_file_tail", [](CommandContext& call) {
        // Both counts are optional, and each is passed on as none when it is absent.
        const auto limit = call.optional_count("limit");
        const auto offset_from_end = call.optional_count("offsetFromEnd");
        return log_list(get_log_file_tail(limit, offset_from_end));
    });
    register_build_commands(table);
}

}  // namespace veltrin
