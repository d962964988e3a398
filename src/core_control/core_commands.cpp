#include "core_control/core_commands.h"

#include "common/text.h"
#include "core_control/build_commands.h"
#include "core_control/output_log_file.h"
#include "core_control/process_control.h"
#include "core_control/veltrin_location.h"
#include "shell/command_table.h"

namespace veltrin {

namespace {

CommandReply to_reply(StatusOrError result) {
    if (auto* error = std::get_if<std::string>(&result))
        return CommandReply::failure(std::move(*error));
    return CommandReply::success(std::get<AgentStatus>(result).to_json());
}

}  // namespace

void register_core_control_commands(CommandTable& table) {
    table.add_sync("check_veltrin_path", [](CommandContext& call) {
        return CommandReply::success(path_to_text(call.state().veltrin_path));
    });
    table.add_sync("get_binary_status", [](CommandContext&) {
        return CommandReply::success(get_binary_status().to_json());
    });
    table.add_sync("start_veltrin", [](CommandContext& call) {
        std::optional<std::string> profile = call.optional_text("profile");
        return to_reply(start_veltrin(call.app(), call.window(), std::move(profile)));
    });
    table.add_sync("stop_veltrin",
                   [](CommandContext& call) { return to_reply(stop_veltrin(call.app())); });
    table.add_sync("restart_veltrin", [](CommandContext& call) {
        return to_reply(restart_veltrin(call.app(), call.window()));
    });
    table.add_sync("get_log_file_tail", [](CommandContext& call) {
        const auto limit = call.optional_count("limit");
        const auto offset_from_end = call.optional_count("offsetFromEnd");
        ordered_json list = ordered_json::array();
        for (const LogEntry& entry : get_log_file_tail(limit, offset_from_end))
            list.push_back(entry.to_json());
        return CommandReply::success(std::move(list));
    });
    register_build_commands(table);
}

}  // namespace veltrin
