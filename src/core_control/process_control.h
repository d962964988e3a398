#pragma once
// Starting, stopping, restarting and terminating the agent core child.

#include <filesystem>
#include <optional>
#include <string>

#include "host/app_state.h"
#include "host/command_error.h"

namespace veltrin {

class Application;
class Window;

// Start, stop and restart answer the new status, or throw CommandError with the one text the
// page shows.

// Runs `<executable for profile> start --config <config>` with both output streams captured.
// `profile` defaults to "release"; `window` (may be null) is shown when setup is unfinished.
AgentStatus start_veltrin(Application& app, Window* window, std::optional<std::string> profile);

// Kills and reaps the running agent core. There is no graceful stop.
AgentStatus stop_veltrin(Application& app);

// Stop (a refusal is ignored), a 500 ms pause, then a start with the latest start's profile.
AgentStatus restart_veltrin(Application& app, Window* window);

// Takes the child out of its slot, then, with the slot's lock released, kills and reaps it and
// its group's guard, ignoring failures, waiting 5 s at most in all. A child that has not ended by
// then is named by its pid in the log list and on standard error, and a thread of its own reaps
// it, and the guard, once they end. Answers the program it was running, or the empty path when
// the slot was empty.
std::filesystem::path kill_and_reap(AppState& state);

// Clears the process id, then the running flag.
void clear_running(AppState& state);

// Tells the page ("veltrin-status-changed", not running) and the tray (its toggle back to a
// start) that the agent core does not run. Both only queue, so a caller may hold the state's
// locks.
void announce_stopped(Application& app);

// The unconditional clean-up before the launcher ends: kills the process group of every running
// build tool, kills and reaps the child, clears the running state and ends stray agent cores of
// this configuration. No log, event or tray update. Answers whether it took a child out of its
// slot.
bool terminate_veltrin_processes(AppState& state);

}  // namespace veltrin
