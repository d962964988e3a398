#include "setup_config/setup_state.h"

#include <system_error>

#include "common/file_system.h"
#include "common/text.h"
#include "common/user_dirs.h"
#include "host/app_state.h"
#include "setup_config/existing_config.h"
#include "setup_config/provider_presets.h"

namespace veltrin {

namespace {

constexpr const char* kWorkspaceFolderName = "VTN Workspace";

// What the wizard starts from when nothing usable is saved.
SetupState fresh_setup(const AppState& state, bool has_config, bool veltrin_found,
                       std::string default_workspace) {
    SetupState setup;
    setup.needs_setup = true;
    setup.has_config = has_config;
    setup.config_path = path_to_text(state.config_path);
    setup.workspace_path = std::move(default_workspace);
    setup.provider_type = "openrouter";
    setup.provider_supported = true;
    setup.password_enabled = true;
    setup.password_configured = false;
    setup.api_key_configured = false;
    setup.veltrin_found = veltrin_found;
    return setup;
}

ExistingProviderConfig primary_or_empty(const ExistingConfig& config) {
    return primary_provider(config).value_or(ExistingProviderConfig{});
}

}  // namespace

ordered_json SetupState::to_json() const {
    ordered_json out = ordered_json::object();
    out["needs_setup"] = needs_setup;
    out["has_config"] = has_config;
    out["config_path"] = json_text(config_path);
    out["workspace_path"] = json_text(workspace_path);
    out["provider_type"] = json_text(provider_type);
    out["provider_supported"] = provider_supported;
    out["password_enabled"] = password_enabled;
    out["password_configured"] = password_configured;
    out["api_key_configured"] = api_key_configured;
    out["veltrin_found"] = veltrin_found;
    return out;
}

std::filesystem::path default_workspace_path() {
    if (const auto documents = documents_dir())
        return *documents / kWorkspaceFolderName;
    if (const auto home = home_dir())
        return *home / kWorkspaceFolderName;
    return std::filesystem::path(".") / kWorkspaceFolderName;
}

bool config_is_ready(const ExistingConfig& config) {
    const auto provider = primary_provider(config);
    if (!provider)
        return false;
    if (current_provider_type(config, *provider).empty())
        return false;
    if (current_model(config, *provider).empty())
        return false;
    if (is_blank(config.agent.workspace))
        return false;
    return !config.server.password_enabled || !is_blank(config.server.password);
}

SetupState compute_setup_state(const AppState& state) {
    const bool has_config = path_exists(state.config_path);
    std::string default_workspace = path_to_text(default_workspace_path());
    const bool veltrin_found = path_exists(state.veltrin_path);
    if (!has_config)
        return fresh_setup(state, false, veltrin_found, std::move(default_workspace));

    const auto config = load_existing_config(state.config_path);
    if (!config)
        return fresh_setup(state, true, veltrin_found, std::move(default_workspace));

    const ExistingProviderConfig provider = primary_or_empty(*config);
    SetupState setup;
    setup.has_config = true;
    setup.config_path = path_to_text(state.config_path);
    const std::string workspace = trim(config->agent.workspace);
    setup.workspace_path = workspace.empty() ? std::move(default_workspace) : workspace;
    setup.provider_type = current_provider_type(*config, provider);
    setup.needs_setup = !config_is_ready(*config);
    setup.provider_supported = provider_preset(setup.provider_type).has_value();
    setup.password_enabled = config->server.password_enabled;
    setup.password_configured = !is_blank(config->server.password);
    setup.api_key_configured = !is_blank(provider.api_key) || trim(provider.auth_type) == "oauth";
    setup.veltrin_found = veltrin_found;
    return setup;
}

bool setup_needed(const std::filesystem::path& config_path) {
    // A missing file reads as no view, so it needs setup like an unreadable one; the provider
    // catalogue is not consulted, so the start-up path never parses it.
    const auto config = load_existing_config(config_path);
    return !config || !config_is_ready(*config);
}

}  // namespace veltrin
