/*
 * Builds the setup wizard's provider catalogue. Built-in presets are keyed by id in a map. Each
 * snapshot provider then either completes the preset with its id or creates one, and presets still
 * without models are dropped. The map gives the result its byte order of ids. The JSON functions
 * turn each preset into the page's record, looking for a sign-in client identifier in the
 * environment, then the preset, then the configuration file.
 */
#include "providers/provider_catalog.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "common/text.h"
#include "setup_config/existing_config.h"

namespace veltrin {

namespace {

// A linear search by model id; display names are not compared.
bool lists_model(const std::vector<ModelPair>& models, const std::string& id) {
    return std::any_of(models.begin(), models.end(),
                       [&](const ModelPair& model) { return model.first == id; });
}

// The catalogue's record completes one entry: more models, a missing address or description.
void complete_from_snapshot(ProviderPreset& entry, const SnapshotProvider& provider) {
    // When the snapshot has no usable models, the preset's own models and default model are left
    // as they are.
    const std::vector<ModelPair> usable = snapshot_models(provider);
    if (!usable.empty()) {
        for (const ModelPair& model : usable) {
            // A model whose id is already listed is skipped, so the built-in pair, with its name,
            // wins over the snapshot's.
            if (!lists_model(entry.models, model.first))
                entry.models.push_back(model);
        }
        // Byte order of the names; equal names keep built-in models ahead of added ones.
        std::stable_sort(
            entry.models.begin(), entry.models.end(),
            [](const ModelPair& a, const ModelPair& b) { return a.second < b.second; });
        // The list cannot be empty here, since usable models were just merged in. Example: models
        // ("b","Alpha") and ("a","Zeta") with default "c" give the default "b", the first by name.
        if (!lists_model(entry.models, entry.default_model))
            entry.default_model = entry.models.front().first;
    }
    // Only blank fields are filled; a built-in address or description is never replaced.
    if (is_blank(entry.base_url))
        entry.base_url = provider.api;
    if (is_blank(entry.description))
        entry.description = provider.doc;
}

// The variable's value, when it is set, valid UTF-8 and not blank.
bool variable_has_value(const std::string& name) {
    // std::getenv gives null for an unset variable, which counts as no value.
    const char* value = std::getenv(name.c_str());
    if (value == nullptr)
        return false;
    const std::string text = value;
    // A value that lossy_utf8 would change is not valid UTF-8 and counts as no value, like a blank
    // one.
    return lossy_utf8(text) == text && !is_blank(text);
}

}  // namespace

std::vector<ProviderPreset> merge_catalog_presets(std::vector<ProviderPreset> presets,
                                                  const SnapshotCatalog& catalog) {
    std::map<std::string, ProviderPreset> entries;
    for (ProviderPreset& preset : presets) {
        // insert_or_assign means a later preset with a repeated id replaces the earlier one.
        std::string key = preset.id;
        entries.insert_or_assign(std::move(key), std::move(preset));
    }
    for (const auto& [key, provider] : catalog) {
        auto found = entries.find(key);
        if (found == entries.end()) {
            // A provider without usable models gets no entry: it would be dropped below.
            std::optional<ProviderPreset> created = preset_from_snapshot(provider);
            if (!created)
                continue;
            // A created entry is still completed below, so a new provider's models get the same
            // sort and default check as built-in ones.
            found = entries.emplace(key, std::move(*created)).first;
        }
        complete_from_snapshot(found->second, provider);
    }
    std::vector<ProviderPreset> merged;
    // Built-in presets with no models that the snapshot did not fill are dropped here as well.
    for (auto& [key, entry] : entries) {
        if (!entry.models.empty())
            merged.push_back(std::move(entry));
    }
    return merged;
}

std::vector<ProviderPreset> setup_catalog_presets() {
    return merge_catalog_presets(provider_presets(), models_snapshot_catalog());
}

// Only hyphens become underscores; any other character passes through after upper-casing.
std::string oauth_client_id_variable(std::string_view provider_id) {
    std::string name = to_upper(provider_id);
    std::replace(name.begin(), name.end(), '-', '_');
    return name + "_OAUTH_CLIENT_ID";
}

bool oauth_client_id_configured(const ProviderPreset& preset,
                                const std::filesystem::path& config_path) {
    // The sources are tried in order, and the first that has an identifier ends the search.
    if (variable_has_value(oauth_client_id_variable(preset.id)))
        return true;
    if (preset.oauth_client_id && !is_blank(*preset.oauth_client_id))
        return true;
    // Read last, and only when needed: the configuration file is the slowest source.
    const std::optional<ExistingConfig> config = load_existing_config(config_path);
    // A missing or unreadable configuration, or a blank identifier in it, counts as not
    // configured.
    return config && !is_blank(config->provider.oauth_client_id);
}

ordered_json setup_provider_model_json(const ModelPair& model) {
    ordered_json json = ordered_json::object();
    json["id"] = model.first;
    json["name"] = model.second;
    return json;
}

ordered_json setup_provider_info_json(const ProviderPreset& preset,
                                      const std::filesystem::path& config_path) {
    ordered_json json = ordered_json::object();
    json["id"] = preset.id;
    json["name"] = preset.name;
    json["description"] = preset.description;
    json["base_url"] = preset.base_url;
    json["key_label"] = preset.key_label;
    json["key_placeholder"] = preset.key_placeholder;
    json["key_help"] = preset.key_help;
    json["api_key_required"] = preset.api_key_required;
    json["default_model"] = preset.default_model;
    ordered_json models = ordered_json::array();
    // The page asks the local Ollama server for its models instead.
    if (preset.id != "ollama") {
        for (const ModelPair& model : preset.models)
            models.push_back(setup_provider_model_json(model));
    }
    json["models"] = std::move(models);
    // The page gets a null "oauth" for providers without a sign-in flow, so it can tell them apart
    // from ones whose client identifier is missing.
    if (preset.oauth_flow_type) {
        ordered_json oauth = ordered_json::object();
        oauth["flow_type"] = *preset.oauth_flow_type;
        oauth["client_id_configured"] = oauth_client_id_configured(preset, config_path);
        json["oauth"] = std::move(oauth);
    } else {
        json["oauth"] = nullptr;
    }
    return json;
}

ordered_json setup_provider_catalog_json(const std::vector<ProviderPreset>& presets,
                                         const std::filesystem::path& config_path) {
    ordered_json list = ordered_json::array();
    for (const ProviderPreset& preset : presets)
        list.push_back(setup_provider_info_json(preset, config_path));
    return list;
}

}  // namespace veltrin
