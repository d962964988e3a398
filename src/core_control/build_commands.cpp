/*
 * Registers the two build commands in the command table as synchronous handlers; the one-argument
 * form passes a default-constructed BuildOutputWait.
 */
#include "core_control/build_commands.h"

#include "core_control/build_runner.h"
#include "host/app_state.h"
#include "host/command_error.h"
#include "host/command_table.h"

namespace veltrin {

void register_build_commands(CommandTable& table) {
    register_build_commands(table, BuildOutputWait{});
}

void register_build_commands(CommandTable& table, BuildOutputWait output_wait) {
    table.add_sync("build_veltrin", [output_wait](CommandContext& call) -> ordered_json {
        const std::string profile = call.required_text("profile");
        // A returned error message becomes a CommandError thrown to the caller; otherwise the
        // reply only says that the build started.
        if (auto error = build_veltrin(call.app(), profile, output_wait))
            throw CommandError(std::move(*error));
        return "Build started";
    });
    table.add_sync("get_build_running", [](CommandContext& call) -> ordered_json {
        return call.state().build_running.get();
    });
}

}  // namespace veltrin
