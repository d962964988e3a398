/*
 * Chooses the agent core executable the launcher runs. Without a profile, an extracted embedded
 * core wins; otherwise the first existing file is taken from sidecar, development-build and
 * relative locations around the launcher's own executable. The profile variant checks only the
 * sidecar and then that profile's build folder. get_binary_status reports whether the debug and
 * release choices exist.
 */
#include "core_control/veltrin_location.h"

#include "common/file_system.h"
#include "common/paths.h"
#include "core_control/embedded_binaries.h"

namespace veltrin {

namespace {

namespace fs = std::filesystem;

// The sidecar name carries the target triple, giving veltrin-x86_64-unknown-linux-gnu.
std::string sidecar_name() {
    return "veltrin-" + target_triple();
}

// The folder four levels above the executable file, where a development checkout keeps its
// build output.
std::optional<fs::path> tree_root(const fs::path& exe) {
    std::optional<fs::path> level = exe;
    // Each step takes one parent and stops early with none when a level has none; for
    // /a/b/c/d/e/launcher, the four steps give /a/b.
    for (int step = 0; step < 4 && level; ++step)
        level = parent_directory(*level);
    return level;
}

fs::path own_executable() {
    // Falls back to "." when the launcher's own path cannot be found, so the lookups still get a
    // path to work from.
    return current_exe_path().value_or(".");
}

}  // namespace

std::string target_triple() {
    return "x86_64-unknown-linux-gnu";
}

fs::path locate_veltrin(const std::optional<fs::path>& extracted, const fs::path& exe) {
    if (extracted)
        return *extracted;
    const auto directory = parent_directory(exe);
    const auto root = tree_root(exe);
    const fs::path development_release =
        root ? *root / "target" / "release" / "veltrin" : fs::path();
    // The search runs in this order, and the first path that exists wins; a missing directory or
    // root leaves an empty path in its slot.
    const fs::path candidates[] = {
        directory ? *directory / sidecar_name() : fs::path(),
        directory ? *directory / "binaries" / sidecar_name() : fs::path(),
        development_release,
        directory ? *directory / "veltrin" : fs::path(),
        fs::path("veltrin/target/release/veltrin"),
    };
    for (const fs::path& candidate : candidates) {
        if (path_exists(candidate))
            return candidate;
    }
    // When nothing exists, the development release path is still returned (empty when there was no
    // root), so callers always get a path to report.
    return development_release;
}

fs::path locate_veltrin_for_profile(const std::string& profile,
                                    const std::optional<fs::path>& extracted, const fs::path& exe) {
    // Only the release profile may use the extracted core; any other profile skips it even when
    // one is given.
    if (profile == "release" && extracted)
        return *extracted;
    const auto directory = parent_directory(exe);
    if (directory) {
        const fs::path sidecar = *directory / sidecar_name();
        if (path_exists(sidecar))
            return sidecar;
    }
    // Without a sidecar, the profile's build output is returned whether or not it exists, for
    // example <root>/target/debug/veltrin.
    if (const auto root = tree_root(exe))
        return *root / "target" / profile / "veltrin";
    // Relative path, resolved against the current working directory.
    return fs::path("veltrin/target") / profile / "veltrin";
}

// Accepts only a single path component, so the profile cannot climb out of target/. The two-byte
// string_view puts the NUL into the set, so a slash or a NUL byte rejects the profile, as do
// empty, "." and "..".
bool is_plain_profile(std::string_view profile) {
    return !profile.empty() && profile != "." && profile != ".." &&
           profile.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

fs::path get_veltrin_path() {
    return locate_veltrin(get_embedded_core_path(), own_executable());
}

fs::path get_veltrin_path_for_profile(const std::string& profile) {
    // Only a release start may use the extracted core, so only it asks for the extraction.
    const std::optional<fs::path> extracted =
        profile == "release" ? get_embedded_core_path() : std::nullopt;
    return locate_veltrin_for_profile(profile, extracted, own_executable());
}

ordered_json BinaryStatus::to_json() const {
    ordered_json out = ordered_json::object();
    out["debug_exists"] = debug_exists;
    out["release_exists"] = release_exists;
    return out;
}

// Each check runs the full profile lookup; the release check may ask for the embedded core's
// extraction.
BinaryStatus get_binary_status() {
    return BinaryStatus{path_exists(get_veltrin_path_for_profile("debug")),
                        path_exists(get_veltrin_path_for_profile("release"))};
}

}  // namespace veltrin
