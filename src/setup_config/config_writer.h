#pragma once
// Turns the setup wizard's choices into the agent core's configuration file: checked against the
// provider preset, merged into the document the file already holds (keys the launcher does not
// manage stay), the password hashed, the file replaced whole.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "host/command_error.h"
#include "setup_config/document_merge.h"
#include "setup_config/provider_presets.h"
#include "setup_config/setup_payload.h"
#include "setup_config/setup_state.h"

namespace veltrin {

struct AppState;

// A refused or failed save; the text is what the page shows.
class SetupSaveError : public CommandError {
  public:
    using CommandError::CommandError;
};

// Saves the choices to the configuration file of `state`, adds the log entry and answers the
// setup state read back from the written file. Throws SetupSaveError; nothing is created or
// written before the choices pass their checks, and a failure leaves the file as it was and no
// copy of it behind.
SetupState save_setup_config_file(AppState& state, SetupConfigPayload payload);

// The whole `providers` entry of the chosen provider.
toml::table provider_value(std::string_view provider_id, std::string_view api_key,
                           std::string_view base_url, std::string_view model, bool sign_in,
                           const ProviderPreset& preset);

// The whole default workspace entry, stamped `saved_at`.
toml::table default_workspace_value(std::string_view workspace_path, std::string_view saved_at);

// Puts the default workspace entry into the agent table's `workspaces`, in place of the old one.
void update_default_workspace(DocumentMerge& merge, toml::table& agent,
                              std::string_view workspace_path, std::string_view saved_at);

}  // namespace veltrin
