#pragma once
// The provider and model catalogue carried inside the program: a much longer list of providers
// than the built-in presets, read once per run at its first use.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.h"
#include "setup_config/provider_presets.h"

namespace veltrin {

struct SnapshotModel {
    std::string id;
    std::string name;
    std::string family;

    static SnapshotModel from_json(const json::Value& value);
};

struct SnapshotProvider {
    std::string id;
    std::string name;
    std::string api;
    std::string doc;
    std::map<std::string, SnapshotModel> models;  // by model key, byte order

    static SnapshotProvider from_json(const json::Value& value);
};

// By provider key, byte order.
using SnapshotCatalog = std::map<std::string, SnapshotProvider>;

// Reads a catalogue document; any fault in it gives the empty catalogue.
SnapshotCatalog parse_snapshot_catalog(std::string_view text);

// The document as the build embedded it.
std::string_view carried_snapshot_text();

// The carried catalogue, parsed by the first caller (others wait for it) and shared read-only
// for the rest of the run.
const SnapshotCatalog& models_snapshot_catalog();

// How often the carried document has been parsed in this process: 0 until first use, then 1.
size_t carried_snapshot_parse_count();

// The provider's models that are neither embedding nor speech-recognition models, as
// (id, name) pairs in model-key order.
std::vector<ModelPair> snapshot_models(const SnapshotProvider& provider);

// A preset offering the provider's kept models sorted by display name; none when none is kept.
std::optional<ProviderPreset> preset_from_snapshot(const SnapshotProvider& provider);

// The preset of the catalogue provider whose key equals `id` exactly, else none.
std::optional<ProviderPreset> snapshot_preset(const SnapshotCatalog& catalog, std::string_view id);

}  // namespace veltrin
