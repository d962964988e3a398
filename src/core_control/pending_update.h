#pragma once
// Hand-over to a launcher update that the agent core staged: it names the new executable in
// ~/.veltrin/pending_update.json, and the launcher passes it to the updater and ends.

#include <filesystem>
#include <optional>

#include "common/paths.h"

namespace veltrin {

class Application;

// The start-up check, run on the main thread right after the log is installed and before
// anything else exists. On a hand-over the logs are flushed and the process ends here with status
// 0; otherwise it returns and start-up goes on. Its lines go to the process-wide log.
void apply_pending_update_if_any();

// The process monitor's check, run at the start of every tick with none of its locks held. On a
// hand-over the agent core is ended first and the process ends here with status 0; otherwise the
// tick goes on. Its lines go to the launcher log list, the hand-over's to the process-wide log.
void check_and_apply_pending_update(Application& app);

}  // namespace veltrin
