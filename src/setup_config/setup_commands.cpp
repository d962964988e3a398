#include "setup_config/setup_commands.h"

#include "setup_config/setup_state.h"
#include "shell/command_table.h"

namespace veltrin {

void register_setup_commands(CommandTable& table) {
    table.add_sync("get_setup_state", [](CommandContext& call) {
        return CommandReply::success(compute_setup_state(call.state()).to_json());
    });
}

}  // namespace veltrin
