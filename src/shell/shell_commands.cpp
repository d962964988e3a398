/*
 * Registers the page's synchronous launcher commands in the command table. Each handler works on
 * the calling context's app, state or window and answers null.
 */
#include "shell/shell_commands.h"

#include "host/command_table.h"
#include "shell/launcher_exit.h"
#include "shell/web_ui.h"
#include "shell/window_events.h"

namespace veltrin {

void register_shell_commands(CommandTable& table) {
    table.add_sync("open_web_ui", [](CommandContext& call) -> ordered_json {
        open_web_ui(call.state());
        return nullptr;
    });
    table.add_sync("hide_to_tray", [](CommandContext& call) -> ordered_json {
        // A call with no window behind it does nothing instead of failing.
        if (Window* window = call.window())
            put_window_away(call.app(), *window);
        return nullptr;
    });
    table.add_sync("show_window", [](CommandContext& call) -> ordered_json {
        if (Window* window = call.window()) {
            // Show, then focus, then unminimise: the same order as the tray's Open Launcher entry.
            window->show();
            window->set_focus();
            window->unminimize();
        }
        return nullptr;
    });
    table.add_sync("minimize_window", [](CommandContext& call) -> ordered_json {
        if (Window* window = call.window())
            window->minimize();
        return nullptr;
    });
    table.add_sync("exit_app", [](CommandContext& call) -> ordered_json {
        exit_launcher(call.app());
        return nullptr;
    });
}

}  // namespace veltrin
