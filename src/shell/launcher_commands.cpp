/*
 * Collects every subsystem's commands into one shared table.
 */
#include "shell/launcher_commands.h"
#include "core_control/core_commands.h"
#include "providers/provider_commands.h"
#include "providers/signin_commands.h"
#include "setup_config/setup_commands.h"
#include "shell/shell_commands.h"
#include "voice/voice_commands.h"

namespace veltrin {

const CommandTable& launcher_commands() {
    // The function-local static is filled on the first call, with thread-safe initialisation, and
    // is returned by reference on every later call.
    static const CommandTable table = [] {
        CommandTable t;
        register_core_control_commands(t);
        register_setup_commands(t);
        register_provider_commands(t);
        register_signin_commands(t);
        register_shell_commands(t);
        register_voice_commands(t);
        return t;
    }();
    return table;
}

}  // namespace veltrin
