#pragma once
// The provider list the setup wizard offers: the built-in presets completed by the model
// catalogue snapshot, turned into the records the page reads.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_format.h"
#include "setup_config/models_snapshot.h"
#include "setup_config/provider_preset.h"

namespace veltrin {

// The built-in presets merged with `catalog`: new providers added, built-in ones given the
// catalogue's extra models and a base address or description where they have none. Ordered by
// provider id (byte order); entries without any model are left out.
std::vector<ProviderPreset> merge_catalog_presets(std::vector<ProviderPreset> presets,
                                                  const SnapshotCatalog& catalog);

// The merge of the nine built-in presets with the carried snapshot.
std::vector<ProviderPreset> setup_catalog_presets();

// The environment variable that overrides a provider's sign-in client identifier:
// "github-copilot" -> GITHUB_COPILOT_OAUTH_CLIENT_ID.
std::string oauth_client_id_variable(std::string_view provider_id);

// Whether a sign-in client identifier is found for the preset: its variable, its own
// identifier, or the older `provider` table of the configuration file at `config_path`.
bool oauth_client_id_configured(const ProviderPreset& preset,
                                const std::filesystem::path& config_path);

// {id, name}
ordered_json setup_provider_model_json(const ModelPair& model);

// One catalogue entry as the page reads it.
ordered_json setup_provider_info_json(const ProviderPreset& preset,
                                      const std::filesystem::path& config_path);

// The whole answer of get_setup_provider_catalog.
ordered_json setup_provider_catalog_json(const std::vector<ProviderPreset>& presets,
                                         const std::filesystem::path& config_path);

}  // namespace veltrin
