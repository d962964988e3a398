#pragma once
// What the launcher knows of one AI provider: display texts, service base address, API key
// field, models, and the sign-in settings of the providers that offer sign-in.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltrin {

// (model id, display name)
using ModelPair = std::pair<std::string, std::string>;

struct ProviderPreset {
    std::string id;
    std::string name;
    std::string description;
    std::string base_url;
    std::string key_label;
    std::string key_placeholder;
    std::string key_help;
    bool api_key_required = false;
    std::string default_model;
    std::vector<ModelPair> models;
    std::optional<std::string> oauth_flow_type;
    std::optional<std::string> oauth_client_id;
    std::optional<std::string> oauth_authorization_url;
    std::optional<std::string> oauth_token_url;
    std::optional<std::string> oauth_device_code_url;
    std::vector<std::string> oauth_scopes;
};

// One row of a constant model table.
struct StaticModel {
    std::string_view id;
    std::string_view name;
};

// The table's rows as owned pairs, in table order.
std::vector<ModelPair> map_models(std::span<const StaticModel> table);

// The nine built-in presets, built afresh from constants and the environment on every call.
std::vector<ProviderPreset> provider_presets();

// The built-in preset with exactly this id (byte for byte, untrimmed), else the one built from
// the model catalogue snapshot, else none. A built-in id never touches the snapshot.
std::optional<ProviderPreset> provider_preset(std::string_view id);

}  // namespace veltrin
