#pragma once
// The user's home and documents folders, looked up afresh on every call: tests and long runs
// may change HOME or the user-dirs file, so nothing is cached.

#include <filesystem>
#include <optional>

namespace veltrin {

// A non-empty HOME, else the home of the user's entry in the user database, else none.
std::optional<std::filesystem::path> home_dir();

// The documents entry of $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config), else none.
std::optional<std::filesystem::path> documents_dir();

}  // namespace veltrin
