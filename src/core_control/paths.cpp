/*
 * Locates the config file and data folder under the home directory, and the running executable
 * through /proc/self/exe.
 */
#include "core_control/paths.h"

#include "common/user_dirs.h"

namespace veltrin {

std::filesystem::path get_config_path() {
    // Without a home directory, the config path falls back to one relative to the working
    // directory, whereas veltrin_data_dir gives none.
    const std::filesystem::path home = home_dir().value_or(".");
    return home / ".veltrin" / "config.toml";
}

std::optional<std::filesystem::path> veltrin_data_dir() {
    const auto home = home_dir();
    if (!home)
        return std::nullopt;
    return *home / ".veltrin";
}

std::optional<std::filesystem::path> current_exe_path() {
    std::error_code error;
    // With an error_code, read_symlink reports failure there instead of throwing.
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty())
        return std::nullopt;
    return path;
}

}  // namespace veltrin
