#pragma once
// The launcher's read-only view of the agent core's configuration file: the few tables and keys
// the launcher cares about, typed strictly, read afresh on every call.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

namespace veltrin {

struct AppState;

struct ExistingServerConfig {
    std::string bind;
    uint16_t port = 0;  // 0: never set
    std::string password;
    bool password_enabled = false;
};

struct ExistingProviderConfig {
    std::string provider_type;
    std::string api_key;
    std::string base_url;
    std::string model;
    std::string auth_type;
    std::string oauth_client_id;
};

struct ExistingWorkspaceConfig {
    std::string id;
    std::string name;
    std::string path;
    std::optional<std::string> description;
    std::optional<std::string> permission;
    std::string created_at;
    std::optional<std::string> last_used;
};

struct ExistingAgentConfig {
    std::string workspace;
    std::optional<std::string> active_workspace;
    std::vector<ExistingWorkspaceConfig> workspaces;
};

struct ExistingConfig {
    ExistingServerConfig server;
    std::vector<ExistingProviderConfig> providers;
    std::string default_provider;
    std::string default_model;
    ExistingProviderConfig provider;  // the older single-provider table: read, never written
    ExistingAgentConfig agent;
};

// Reads the document as TOML text. None when the text is not TOML or any known key has the
// wrong type or range, wherever it is.
std::optional<ExistingConfig> parse_existing_config(std::string_view text);

// Reads an already parsed document, with the same verdicts as parse_existing_config.
std::optional<ExistingConfig> existing_config_from_table(const toml::table& root);

// Reads the file. None when it is missing or unreadable, is not UTF-8, or fails
// parse_existing_config; the cause is dropped.
std::optional<ExistingConfig> load_existing_config(const std::filesystem::path& path);

// The entry that stands for the setup as a whole.
std::optional<ExistingProviderConfig> primary_provider(const ExistingConfig& config);

// The saved entry of exactly this provider type.
std::optional<ExistingProviderConfig> provider_for_type(const ExistingConfig& config,
                                                        std::string_view provider_type);

// The provider type and model the setup names: the root choice when not blank, else the entry's.
std::string current_provider_type(const ExistingConfig& config,
                                  const ExistingProviderConfig& provider);
std::string current_model(const ExistingConfig& config, const ExistingProviderConfig& provider);

// The key a provider operation uses: the given one trimmed, else the one saved for that type.
std::string resolve_provider_api_key(const AppState& state, std::string_view provider_type,
                                     std::string_view given_key);
// The same against a view already read; none stands for a missing or unreadable file.
std::string resolve_provider_api_key(const std::optional<ExistingConfig>& config,
                                     std::string_view provider_type, std::string_view given_key);

}  // namespace veltrin
