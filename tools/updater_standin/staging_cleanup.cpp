/*
 * Removes the staging folder only after a chain of checks, each of which returns early through
 * keep with its reason on stderr. The home folder comes from HOME, or else from the password
 * entry. The staging path and ~/.veltrin are both made canonical so the comparisons see real
 * locations. The folders holding the installed executable are checked last and must not lie at or
 * below the staging folder.
 */
#include "staging_cleanup.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>
#include <vector>

namespace veltrin::updater_standin {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return home;
    if (const passwd* entry = ::getpwuid(::getuid());
        entry != nullptr && entry->pw_dir != nullptr && *entry->pw_dir != '\0') {
        return entry->pw_dir;
    }
    return std::nullopt;
}

std::optional<fs::path> resolved(const fs::path& path) {
    std::error_code error;
    // canonical fails for a path that does not exist, and callers treat that as a reason to keep
    // the folder.
    fs::path result = fs::canonical(path, error);
    if (error)
        return std::nullopt;
    return result;
}

fs::path folder_of(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

// Both paths resolved: true when `inner` lies somewhere below `outer`.
bool is_below(const fs::path& inner, const fs::path& outer) {
    // Compares component by component. With outer /home/u/.veltrin and inner
    // /home/u/.veltrin/stage, outer runs out while inner still has stage, so the result is true;
    // /home/u/.veltrin-old differs in its last component and gives false.
    const auto [outer_end, inner_rest] =
        std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return outer_end == outer.end() && inner_rest != inner.end();
}

void keep(const std::string& path, const std::string& reason) {
    std::cerr << "veltrin-updater: leaving " << path << " in place: " << reason << "\n";
}

}  // namespace

void remove_staging_folder(const std::string& cleanup_path, const std::string& old_path) {
    if (cleanup_path.empty()) {
        std::cerr << "veltrin-updater: no staging folder was given, so nothing is removed\n";
        return;
    }
    const auto home = home_folder();
    if (!home)
        return keep(cleanup_path, "the home folder is unknown");
    const auto veltrin_folder = resolved(*home / ".veltrin");
    if (!veltrin_folder)
        return keep(cleanup_path, "~/.veltrin does not exist");

    const auto staging = resolved(cleanup_path);
    if (!staging)
        return keep(cleanup_path, "it cannot be resolved");
    std::error_code error;
    // An error from the check also counts as not a folder, so the folder is kept.
    if (!fs::is_directory(*staging, error))
        return keep(cleanup_path, "it is not a folder");
    if (*staging == *veltrin_folder)
        return keep(cleanup_path, "it is ~/.veltrin itself");
    if (!is_below(*staging, *veltrin_folder))
        return keep(cleanup_path, "it is not inside ~/.veltrin");

    // The folder named by --old and the folder of the file actually replaced (they differ when
    // --old is a link) hold the installed launcher; removing either, or a folder above, loses it.
    std::vector<fs::path> installed_folders;
    if (auto folder = resolved(folder_of(old_path)))
        installed_folders.push_back(*folder);
    if (auto target = resolved(old_path))
        installed_folders.push_back(folder_of(*target));
    for (const auto& folder : installed_folders) {
        // With staging at /home/u/.veltrin/stage and the launcher in /home/u/.veltrin/stage/bin,
        // removing the staging folder would take the launcher with it, so it is kept.
        if (folder == *staging || is_below(folder, *staging)) {
            return keep(cleanup_path, "it holds the installed launcher");
        }
    }

    // Errors land in error rather than in an exception, so a partial removal only produces a line
    // on stderr.
    fs::remove_all(*staging, error);
    if (error) {
        std::cerr << "veltrin-updater: cannot remove " << cleanup_path << ": " << error.message()
                  << "\n";
    }
}

}  // namespace veltrin::updater_standin
