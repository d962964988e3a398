#pragma once
// Which agent core executable the launcher runs.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_format.h"

namespace veltrin {

// The platform triple of this build, which names the packaged copy beside the launcher.
std::string target_triple();

// The start-up choice, tried in order: the extracted core, the packaged copy beside the launcher
// (also in `binaries/`), the development tree's release build, `veltrin` beside the launcher and
// the relative "veltrin/target/release/veltrin". With none of them present: the development
// tree's release path, or the empty path when the launcher sits too shallow to have a tree.
// `exe` is the launcher's own executable ("." when unknown).
std::filesystem::path locate_veltrin(const std::optional<std::filesystem::path>& extracted,
                                     const std::filesystem::path& exe);

// The executable for a build profile: the extracted core for exactly "release", else the packaged
// copy beside the launcher, else the development tree's target/<profile>/veltrin, untested.
std::filesystem::path locate_veltrin_for_profile(
    const std::string& profile, const std::optional<std::filesystem::path>& extracted,
    const std::filesystem::path& exe);

// A profile names one folder under target/: a plain, non-empty path component. Anything else
// (a "/", "." or "..") would let the page steer which program is executed.
bool is_plain_profile(std::string_view profile);

// The same for this process: its own executable and its extracted core.
std::filesystem::path get_veltrin_path();
std::filesystem::path get_veltrin_path_for_profile(const std::string& profile);

// Whether the debug and the release executables exist.
struct BinaryStatus {
    bool debug_exists = false;
    bool release_exists = false;

    ordered_json to_json() const;
};

BinaryStatus get_binary_status();

}  // namespace veltrin
