#pragma once

#include <optional>
#include <string>

namespace veltrin::updater_standin {

// Starts the program in a session of its own with its standard streams on /dev/null and does not
// wait for it, so it outlives us and keeps no pipe of whoever started the updater open.
// Returns the error text when it could not be started.
std::optional<std::string> launch_detached(const std::string& program);

}  // namespace veltrin::updater_standin
