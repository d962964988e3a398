#include "core_control/build_commands.h"

#include "core_control/app_state.h"
#include "core_control/build_runner.h"
#include "shell/command_table.h"

namespace veltrin {

void register_build_commands(CommandTable& table) {
    table.add_sync("build_veltrin", [](CommandContext& call) {
        const std::string profile = call.required_text("profile");
        if (auto error = build_veltrin(call.app(), profile))
            return CommandReply::failure(std::move(*error));
        return CommandReply::success("Build started");
    });
    table.add_sync("get_build_running", [](CommandContext& call) {
        return CommandReply::success(call.state().build_running.get());
    });
}

}  // namespace veltrin
