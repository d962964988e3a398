#include "platform/url_opener.h"

#include <glib.h>

#include <fstream>

#include "common/text.h"
#include "platform/gobject_ptr.h"

namespace veltrin {

std::vector<OpenerCommand> url_opener_commands(const std::string& url, bool under_wsl) {
    std::vector<OpenerCommand> commands;
    if (under_wsl)
        commands.push_back({{"wslview", url}});
    commands.push_back({{"xdg-open", url}});
    commands.push_back({{"gio", "open", url}});
    commands.push_back({{"gnome-open", url}});
    commands.push_back({{"kde-open", url}});
    return commands;
}

bool running_under_wsl() {
    std::ifstream in("/proc/sys/kernel/osrelease");
    std::string release;
    std::getline(in, release);
    const std::string folded = to_lower(release);
    return folded.find("microsoft") != std::string::npos || folded.find("wsl") != std::string::npos;
}

OpenResult run_first_opener(const std::vector<OpenerCommand>& candidates) {
    OpenResult result{false, "No URL opener to try"};
    for (const OpenerCommand& command : candidates) {
        std::vector<gchar*> argv;
        for (const std::string& arg : command.argv)
            argv.push_back(const_cast<gchar*>(arg.c_str()));
        argv.push_back(nullptr);
        GErrorPtr error;
        gint wait_status = 0;
        const auto flags = static_cast<GSpawnFlags>(
            G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
        if (!g_spawn_sync(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, nullptr, nullptr,
                          &wait_status, error.out())) {
            // Not installed or not runnable: the next candidate may be.
            result.error = "Failed to start " + command.argv.front() + ": " + error.message();
            continue;
        }
        GErrorPtr status_error;
        if (g_spawn_check_wait_status(wait_status, status_error.out()))
            return OpenResult{true, {}};
        return OpenResult{false, command.argv.front() + " failed: " + status_error.message()};
    }
    return result;
}

OpenResult open_url(const std::string& url) {
    return run_first_opener(url_opener_commands(url, running_under_wsl()));
}

}  // namespace veltrin
