#pragma once
// Where the launcher's files are: the configuration file and the launcher's own executable.

#include <filesystem>
#include <optional>

namespace veltrin {

// ~/.veltrin/config.toml, or .veltrin/config.toml under the current directory without a home.
std::filesystem::path get_config_path();

// ~/.veltrin, or none when the home folder cannot be determined.
std::optional<std::filesystem::path> veltrin_data_dir();

// The launcher's own executable file (/proc/self/exe), or none.
std::optional<std::filesystem::path> current_exe_path();

}  // namespace veltrin
