/*
 * Reads the configuration file into the strict ExistingConfig view. Each known key, when present,
 * must hold exactly the expected TOML type, or the whole read answers none. Absent keys keep the
 * struct defaults, and unknown keys are ignored. The typed readers throw ViewMismatch, which only
 * existing_config_from_table catches; parse errors and file errors become none one level up. The
 * remaining functions pick a provider entry and resolve an API key, using a view read afresh from
 * the file.
 */
#include "setup_config/existing_config.h"

#include <unistd.h>

#include <toml++/toml.h>
#include <cerrno>
#include <stdexcept>

#include "common/os_error.h"
#include "common/read_file.h"
#include "common/text.h"
#include "host/app_state.h"

namespace veltrin {

namespace {

// A known key whose value breaks the view's rules; the whole read fails with it.
class ViewMismatch : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The exact-type accessors only: toml++'s converting value<T>() would take 8765.0 as a port and
// 1 as a boolean, which the agent core itself would refuse.
void read_text(const toml::table& table, std::string_view key, std::string& target) {
    const toml::node* node = table.get(key);
    if (node == nullptr)
        return;
    auto text = node->value_exact<std::string>();
    if (!text)
        throw ViewMismatch(std::string(key));
    target = std::move(*text);
}

void read_text(const toml::table& table, std::string_view key, std::optional<std::string>& target) {
    const toml::node* node = table.get(key);
    if (node == nullptr)
        return;
    // Delegates to the string reader, so a wrong type throws the same way. The optional is set
    // only when the key is present, so an absent key stays empty rather than becoming an empty
    // string.
    std::string text;
    read_text(table, key, text);
    target = std::move(text);
}

void read_flag(const toml::table& table, std::string_view key, bool& target) {
    const toml::node* node = table.get(key);
    if (node == nullptr)
        return;
    const auto flag = node->value_exact<bool>();
    if (!flag)
        throw ViewMismatch(std::string(key));
    target = *flag;
}

void read_port(const toml::table& table, std::string_view key, uint16_t& target) {
    const toml::node* node = table.get(key);
    if (node == nullptr)
        return;
    const auto number = node->value_exact<int64_t>();
    // Only integers from 0 to 65535 pass; a float such as 8765.0, a negative number or 70000
    // throws. A stored 0 is accepted and looks the same as a port never set.
    if (!number || *number < 0 || *number > UINT16_MAX)
        throw ViewMismatch(std::string(key));
    target = static_cast<uint16_t>(*number);
}

// A record's table; a missing one leaves every field at its default.
const toml::table* sub_table(const toml::table& table, std::string_view key) {
    const toml::node* node = table.get(key);
    if (node == nullptr)
        return nullptr;
    // A key that is present but holds something other than a table fails the whole read instead of
    // being skipped.
    const toml::table* sub = node->as_table();
    if (sub == nullptr)
        throw ViewMismatch(std::string(key));
    return sub;
}

template <typename Record, typename ReadFn>
void read_records(const toml::table& table, std::string_view key, std::vector<Record>& target,
                  ReadFn read) {
    const toml::node* node = table.get(key);
    if (node == nullptr)
        return;
    const toml::array* items = node->as_array();
    if (items == nullptr)
        throw ViewMismatch(std::string(key));
    // Every element must be a table. One stray element fails the read, and the partly filled view
    // is dropped along with the exception.
    for (const toml::node& item : *items) {
        const toml::table* record = item.as_table();
        if (record == nullptr)
            throw ViewMismatch(std::string(key));
        target.push_back(read(*record));
    }
}

ExistingServerConfig read_server(const toml::table& table) {
    ExistingServerConfig server;
    read_text(table, "bind", server.bind);
    read_port(table, "port", server.port);
    read_text(table, "password", server.password);
    read_flag(table, "password_enabled", server.password_enabled);
    return server;
}

ExistingProviderConfig read_provider(const toml::table& table) {
    ExistingProviderConfig provider;
    read_text(table, "provider_type", provider.provider_type);
    read_text(table, "api_key", provider.api_key);
    read_text(table, "base_url", provider.base_url);
    read_text(table, "model", provider.model);
    read_text(table, "auth_type", provider.auth_type);
    read_text(table, "oauth_client_id", provider.oauth_client_id);
    return provider;
}

ExistingWorkspaceConfig read_workspace(const toml::table& table) {
    ExistingWorkspaceConfig workspace;
    read_text(table, "id", workspace.id);
    read_text(table, "name", workspace.name);
    read_text(table, "path", workspace.path);
    read_text(table, "description", workspace.description);
    read_text(table, "permission", workspace.permission);
    read_text(table, "created_at", workspace.created_at);
    read_text(table, "last_used", workspace.last_used);
    return workspace;
}

ExistingAgentConfig read_agent(const toml::table& table) {
    ExistingAgentConfig agent;
    read_text(table, "workspace", agent.workspace);
    read_text(table, "active_workspace", agent.active_workspace);
    read_records(table, "workspaces", agent.workspaces, read_workspace);
    return agent;
}

ExistingConfig read_root(const toml::table& root) {
    ExistingConfig config;
    if (const toml::table* server = sub_table(root, "server"))
        config.server = read_server(*server);
    read_records(root, "providers", config.providers, read_provider);
    read_text(root, "default_provider", config.default_provider);
    read_text(root, "default_model", config.default_model);
    // The older single-provider table is read into its own field; primary_provider falls back to
    // it only when providers is empty.
    if (const toml::table* provider = sub_table(root, "provider"))
        config.provider = read_provider(*provider);
    if (const toml::table* agent = sub_table(root, "agent"))
        config.agent = read_agent(*agent);
    return config;
}

// The root choice trimmed when it is not blank, else the entry's value trimmed.
std::string root_or_entry(std::string_view root_value, std::string_view entry_value) {
    // With root_value "  " and entry_value " x ", the answer is "x".
    return is_blank(root_value) ? trim(entry_value) : trim(root_value);
}

}  // namespace

std::optional<ExistingConfig> existing_config_from_table(const toml::table& root) {
    try {
        return read_root(root);
    } catch (const ViewMismatch&) {
        return std::nullopt;
    }
}

std::optional<ExistingConfig> parse_existing_config(std::string_view text) {
    try {
        // Text that is not TOML surfaces as toml::parse_error and is answered with none, the same
        // as a type mismatch.
        return existing_config_from_table(toml::parse(text));
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

std::optional<ExistingConfig> load_existing_config(const std::filesystem::path& path) {
    std::string text;
    try {
        text = read_whole_file(path);
    } catch (const OsError&) {
        return std::nullopt;  // missing, a folder in its place, unreadable
    }
    // Checked before parsing, so text that is not UTF-8 answers none just like a parse failure.
    if (!is_valid_utf8(text))
        return std::nullopt;
    return parse_existing_config(text);
}

std::optional<ExistingProviderConfig> primary_provider(const ExistingConfig& config) {
    // The comparison is exact, so a default_provider with surrounding spaces finds no entry. A
    // blank default_provider, or one with no matching entry, falls through to the first entry.
    if (!is_blank(config.default_provider)) {
        for (const ExistingProviderConfig& entry : config.providers) {
            if (entry.provider_type == config.default_provider)
                return entry;
        }
    }
    if (!config.providers.empty())
        return config.providers.front();
    // The older table counts only when no providers entry exists and its provider_type is not
    // blank.
    if (!is_blank(config.provider.provider_type))
        return config.provider;
    return std::nullopt;
}

std::optional<ExistingProviderConfig> provider_for_type(const ExistingConfig& config,
                                                        std::string_view provider_type) {
    // Entries in providers are searched first, and the first match wins; the older table is the
    // fallback.
    for (const ExistingProviderConfig& entry : config.providers) {
        if (entry.provider_type == provider_type)
            return entry;
    }
    if (config.provider.provider_type == provider_type)
        return config.provider;
    return std::nullopt;
}

std::string current_provider_type(const ExistingConfig& config,
                                  const ExistingProviderConfig& provider) {
    return root_or_entry(config.default_provider, provider.provider_type);
}

std::string current_model(const ExistingConfig& config, const ExistingProviderConfig& provider) {
    return root_or_entry(config.default_model, provider.model);
}

std::string resolve_provider_api_key(const AppState& state, std::string_view provider_type,
                                     std::string_view given_key) {
    // A non-blank given key returns before any file is read. Only a blank one reads the
    // configuration file, and a missing or unreadable file yields an empty key.
    std::string key = trim(given_key);
    if (!key.empty())
        return key;
    return resolve_provider_api_key(load_existing_config(state.config_path), provider_type, key);
}

std::string resolve_provider_api_key(const std::optional<ExistingConfig>& config,
                                     std::string_view provider_type, std::string_view given_key) {
    std::string key = trim(given_key);
    // With no view, the trimmed given key is the answer, which is empty when it was blank.
    if (!key.empty() || !config)
        return key;
    const auto entry = provider_for_type(*config, provider_type);
    // A saved key is trimmed too, and a type with no entry gives an empty string.
    return entry ? trim(entry->api_key) : std::string();
}

}  // namespace veltrin
