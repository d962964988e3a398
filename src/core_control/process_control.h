#pragma once
// Starting, stopping and terminating the agent core child.

#include <optional>
#include <string>
#include <variant>

#include "core_control/app_state.h"

namespace veltrin {

class Application;
class Window;

// What start and stop answer: the new status, or the one error text the page shows.
using StatusOrError = std::variant<AgentStatus, std::string>;

StatusOrError start_veltrin(Application& app, Window* window, std::optional<std::string> profile);
StatusOrError stop_veltrin(Application& app);

// The unconditional clean-up before the launcher ends.
void terminate_veltrin_processes(AppState& state);

}  // namespace veltrin
