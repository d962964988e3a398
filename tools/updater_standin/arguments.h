#pragma once

#include <sys/types.h>

#include <span>
#include <string>
#include <variant>

namespace veltrin::updater_standin {

struct UpdaterArguments {
    pid_t pid = 0;
    std::string old_path;
    std::string new_path;
    std::string launch_path;
    std::string cleanup_path;  // may be empty: the staged file had no folder of its own
};

inline constexpr std::string_view kUsage =
    "usage: veltrin-updater --pid PID --old PATH --new PATH --launch PATH --cleanup DIR";

// Exactly the five option pairs, each once, in any order. The error text names the first fault.
std::variant<UpdaterArguments, std::string> parse_arguments(std::span<const char* const> args);

}  // namespace veltrin::updater_standin
