#include "core_control/status_commands.h"
#include "setup_config/setup_commands.h"
#include "shell/command_table.h"
#include "shell/shell_commands.h"

namespace veltrin {

const CommandTable& launcher_commands() {
    static const CommandTable table = [] {
        CommandTable t;
        register_status_commands(t);
        register_setup_commands(t);
        register_shell_commands(t);
        return t;
    }();
    return table;
}

}  // namespace veltrin
