#pragma once
// Ending agent cores that a crashed launcher left behind: `pkill -f` with a pattern that matches
// only the exact command line this launcher gives its agent core, so the user's other processes
// (an editor open on a file named "veltrin", another launcher's agent core) are left alone.

#include <filesystem>
#include <string>
#include <string_view>

namespace veltrin {

// `text` as a POSIX extended regular expression that matches exactly these characters.
std::string extended_regex_escape(std::string_view text);

// "^<program> start --config <config>$", both paths escaped.
std::string stray_core_pattern(const std::filesystem::path& program,
                               const std::filesystem::path& config);

// Runs `pkill -f <pattern>` from the search path and waits for it; every failure is ignored.
void end_stray_cores(const std::filesystem::path& program, const std::filesystem::path& config);

}  // namespace veltrin
