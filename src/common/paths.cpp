/*
 * Builds the launcher's file paths under the .veltrin folder of the home directory, taking the
 * home folder from home_dir. Paths that must always resolve fall back to a relative .veltrin,
 * while the others give none when there is no home. read_current_exe_path resolves the running
 * program's own file.
 */
#include "common/paths.h"

#include <cerrno>
#include <system_error>

#include "common/user_dirs.h"

namespace veltrin {

namespace {

constexpr const char* kDataFolder = ".veltrin";

}  // namespace

std::filesystem::path launcher_data_folder() {
    // Without a home the result is the relative ".veltrin", which resolves against whatever the
    // current directory is when the path is used.
    return home_dir().value_or(".") / kDataFolder;
}

std::optional<std::filesystem::path> veltrin_data_dir() {
    const auto home = home_dir();
    if (!home)
        return std::nullopt;
    return *home / kDataFolder;
}

std::filesystem::path get_config_path() {
    return launcher_data_folder() / "config.toml";
}

std::filesystem::path launcher_log_file_path() {
    return launcher_data_folder() / "launcher_output.log";
}

std::optional<std::filesystem::path> get_pending_update_path() {
    const auto folder = veltrin_data_dir();
    if (!folder)
        return std::nullopt;
    return *folder / "pending_update.json";
}

std::filesystem::path oauth_storage_path(const std::filesystem::path& config_path) {
    const std::filesystem::path folder = config_path.parent_path();
    // Example: "config.toml" has no parent, so the result is "config.toml/oauth_tokens.json".
    return (folder.empty() ? config_path : folder) / "oauth_tokens.json";
}

std::optional<std::filesystem::path> get_voice_dir() {
    const auto folder = veltrin_data_dir();
    if (!folder)
        return std::nullopt;
    return *folder / "voice";
}

ExecutablePath read_current_exe_path() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    // The error number from the failed link read is passed on. An empty link text is reported as
    // ENOENT.
    if (error)
        return {std::nullopt, error.value()};
    if (path.empty())
        return {std::nullopt, ENOENT};
    return {std::move(path), 0};
}

std::optional<std::filesystem::path> current_exe_path() {
    return read_current_exe_path().path;
}

}  // namespace veltrin
