#pragma once
// The wizard's connection check and model discovery, before anything is saved.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_format.h"
#include "setup_config/provider_presets.h"

namespace veltrin {

struct AppState;

// Each request of the check and of the Ollama listing may take this long, all in all.
inline constexpr std::chrono::milliseconds kProviderRequestTimeout{12000};

struct ProviderValidationResult {
    bool ok = false;
    std::string message;

    ordered_json to_json() const;
};

// The base address saved for the type in the configuration file, trimmed, else `fallback` as
// given.
std::string resolve_provider_base_url(const AppState& state, std::string_view provider_type,
                                      std::string_view fallback);

// Tests the provider with the given key (else the saved one). A rejected key or an unexpected
// status is an answer with ok false; other failures throw ProviderError with the page's text.
ProviderValidationResult validate_provider_connection(const AppState& state,
                                                      std::string_view provider_type,
                                                      std::string_view api_key,
                                                      std::chrono::milliseconds timeout);

// The models to offer: the preset's own list, or for Ollama the local server's. Throws
// ProviderError with the page's text.
std::vector<ModelPair> discover_provider_models(const AppState& state,
                                                std::string_view provider_type,
                                                std::chrono::milliseconds timeout);

}  // namespace veltrin
