#include "setup_config/models_snapshot.h"

#include <algorithm>
#include <atomic>

#include "common/json_record.h"
#include "common/text.h"

// Placed in the program by models_snapshot_data.S.
extern "C" const char veltrin_models_snapshot_begin[];
extern "C" const char veltrin_models_snapshot_end[];

namespace veltrin {

namespace {

std::atomic<size_t> g_carried_parses{0};

bool is_filtered_family(std::string_view family) {
    const std::string lowered = to_lower(family);
    return lowered.find("embedding") != std::string::npos ||
           lowered.find("whisper") != std::string::npos;
}

}  // namespace

SnapshotModel SnapshotModel::from_json(const json::Value& value) {
    SnapshotModel model;
    json::read_record(value, "SnapshotModel",
                      {json::required("id", model.id), json::required("name", model.name),
                       json::optional("family", model.family)});
    return model;
}

SnapshotProvider SnapshotProvider::from_json(const json::Value& value) {
    SnapshotProvider provider;
    json::read_record(value, "SnapshotProvider",
                      {json::required("id", provider.id), json::required("name", provider.name),
                       json::optional("api", provider.api), json::optional("doc", provider.doc),
                       // A model key given twice keeps its later entry, as a map does.
                       json::Field{"models", json::Field::Presence::optional,
                                   [&provider](const json::Value& models) {
                                       provider.models = json::read_map<SnapshotModel>(models);
                                   }}});
    return provider;
}

SnapshotCatalog parse_snapshot_catalog(std::string_view text) {
    try {
        return json::read_map<SnapshotProvider>(json::parse(text));
    } catch (const std::exception&) {
        // Nothing to report to: a broken catalogue only means fewer providers to offer.
        return {};
    }
}

std::string_view carried_snapshot_text() {
    return std::string_view(
        veltrin_models_snapshot_begin,
        static_cast<size_t>(veltrin_models_snapshot_end - veltrin_models_snapshot_begin));
}

const SnapshotCatalog& models_snapshot_catalog() {
    // Parsing costs a noticeable moment, so it waits for the first caller that needs it.
    static const SnapshotCatalog catalog = [] {
        g_carried_parses.fetch_add(1);
        return parse_snapshot_catalog(carried_snapshot_text());
    }();
    return catalog;
}

size_t carried_snapshot_parse_count() {
    return g_carried_parses.load();
}

std::vector<ModelPair> snapshot_models(const SnapshotProvider& provider) {
    std::vector<ModelPair> pairs;
    for (const auto& [key, model] : provider.models) {
        if (is_filtered_family(model.family))
            continue;
        pairs.emplace_back(model.id, model.name);
    }
    return pairs;
}

std::optional<ProviderPreset> preset_from_snapshot(const SnapshotProvider& provider) {
    std::vector<ModelPair> models = snapshot_models(provider);
    if (models.empty())
        return std::nullopt;
    std::stable_sort(models.begin(), models.end(),
                     [](const ModelPair& a, const ModelPair& b) { return a.second < b.second; });

    ProviderPreset preset;
    preset.id = provider.id;
    preset.name = provider.name;
    preset.description = is_blank(provider.doc) ? "Configured from models snapshot" : provider.doc;
    preset.base_url = provider.api;
    preset.key_label = provider.name + " API Key";
    preset.key_placeholder = "Enter API key";
    preset.key_help = "This key is stored in your local config file.";
    preset.api_key_required = true;
    preset.default_model = models.front().first;
    preset.models = std::move(models);
    return preset;
}

std::optional<ProviderPreset> snapshot_preset(const SnapshotCatalog& catalog, std::string_view id) {
    const auto found = catalog.find(std::string(id));
    if (found == catalog.end())
        return std::nullopt;
    return preset_from_snapshot(found->second);
}

}  // namespace veltrin
