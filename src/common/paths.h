#pragma once
// Where the launcher's own files are. Each path is built afresh on every call (the home folder
// may change under tests and long runs); nothing here creates or checks a file.

#include <filesystem>
#include <optional>

namespace veltrin {

// ~/.veltrin, or none when the home folder cannot be determined.
std::optional<std::filesystem::path> veltrin_data_dir();

// ~/.veltrin, or .veltrin under the current directory without a home: the folder that holds the
// files below.
std::filesystem::path launcher_data_folder();

// ~/.veltrin/config.toml, or .veltrin/config.toml under the current directory without a home.
std::filesystem::path get_config_path();

// ~/.veltrin/launcher_output.log, or .veltrin/launcher_output.log under the current directory
// without a home.
std::filesystem::path launcher_log_file_path();

// ~/.veltrin/pending_update.json, or none without a home.
std::optional<std::filesystem::path> get_pending_update_path();

// oauth_tokens.json beside the configuration file `config_path` (joined onto the path itself
// when it has no parent folder).
std::filesystem::path oauth_storage_path(const std::filesystem::path& config_path);

// ~/.veltrin/voice, or none without a home.
std::optional<std::filesystem::path> get_voice_dir();

// The launcher's own executable file (/proc/self/exe), or the system's error number.
struct ExecutablePath {
    std::optional<std::filesystem::path> path;
    int error = 0;
};
ExecutablePath read_current_exe_path();

// The same, none when it cannot be known.
std::optional<std::filesystem::path> current_exe_path();

}  // namespace veltrin
