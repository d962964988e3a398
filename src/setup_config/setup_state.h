#pragma once
// The verdict on the agent core's configuration file: is first-time setup still needed, and
// what should the wizard start from.

#include <filesystem>
#include <string>

#include "common/json_format.h"

namespace veltrin {

struct AppState;
struct ExistingConfig;

struct SetupState {
    bool needs_setup = true;
    bool has_config = false;
    std::string config_path;
    std::string workspace_path;
    std::string provider_type;
    bool provider_supported = false;
    bool password_enabled = false;
    bool password_configured = false;
    bool api_key_configured = false;
    bool veltrin_found = false;

    ordered_json to_json() const;
};

// Read afresh from the file on every call; never fails.
SetupState compute_setup_state(const AppState& state);

// Only the `needs_setup` verdict, without consulting the provider catalogue, for callers on the
// start-up path and before a start.
bool setup_needed(const std::filesystem::path& config_path);

// Whether the saved setup is complete enough to start the agent core. Needs no API key.
bool config_is_ready(const ExistingConfig& config);

// "VTN Workspace" in the documents folder, else the home folder, else the current directory.
// Looked up afresh on every call; creates nothing.
std::filesystem::path default_workspace_path();

}  // namespace veltrin
