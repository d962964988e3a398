#include "shell/shell_commands.h"

#include "core_control/process_control.h"
#include "shell/command_table.h"
#include "shell/web_ui.h"

namespace veltrin {

void register_shell_commands(CommandTable& table) {
    table.add_sync("open_web_ui", [](CommandContext&) {
        open_web_ui();
        return CommandReply::success(nullptr);
    });
    table.add_sync("hide_to_tray", [](CommandContext& call) {
        if (Window* window = call.window())
            window->hide();
        return CommandReply::success(nullptr);
    });
    table.add_sync("show_window", [](CommandContext& call) {
        if (Window* window = call.window()) {
            window->show();
            window->set_focus();
            window->unminimize();
        }
        return CommandReply::success(nullptr);
    });
    table.add_sync("minimize_window", [](CommandContext& call) {
        if (Window* window = call.window())
            window->minimize();
        return CommandReply::success(nullptr);
    });
    table.add_sync("exit_app", [](CommandContext& call) {
        terminate_veltrin_processes(call.state());
        call.app().exit(0);
        return CommandReply::success(nullptr);
    });
}

}  // namespace veltrin
