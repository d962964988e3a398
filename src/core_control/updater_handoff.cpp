#include "core_control/updater_handoff.h"

#include <unistd.h>

#include "common/file_system.h"
#include "common/logging.h"
#include "common/os_error.h"
#include "common/text.h"
#include "core_control/embedded_binaries.h"
#include "platform/child_process.h"

namespace veltrin {

std::vector<std::string> updater_arguments(pid_t launcher_pid,
                                           const std::filesystem::path& launcher,
                                           const std::filesystem::path& staged) {
    // The paths go over byte for byte: a lossy copy of a name that is not valid UTF-8 would send
    // the updater to replace, start and remove files other than these.
    const std::string cleanup = parent_directory(staged).value_or(std::filesystem::path()).string();
    return {"--pid",     std::to_string(launcher_pid),
            "--old",     launcher.string(),
            "--new",     staged.string(),
            "--launch",  launcher.string(),
            "--cleanup", cleanup};
}

void spawn_updater_and_exit(const std::filesystem::path& launcher,
                            const std::filesystem::path& staged) {
    const auto updater = get_embedded_updater_path();
    if (!updater) {
        spdlog::info("Embedded updater not available, falling back to legacy script");
    } else {
        spdlog::info("Using embedded updater: {}", path_to_text(*updater));
        try {
            SpawnRequest request;
            request.program = *updater;
            request.arguments = updater_arguments(::getpid(), launcher, staged);
            // Not waited for: the updater waits for this process to end before it replaces it.
            ChildProcess::spawn(request);
            spdlog::info("Updater spawned successfully, exiting launcher for update");
            // Windows, the tray and the other threads are left as they are; _exit runs no
            // destructors under them.
            logging::flush();
            _exit(0);
        } catch (const OsError& e) {
            spdlog::info("Updater spawn failed: {}, falling back to script", e.what());
        }
    }
    spdlog::info("Auto-update not supported on this platform without embedded updater");
}

}  // namespace veltrin
