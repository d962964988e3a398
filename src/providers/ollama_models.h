#pragma once
// The model listing of a local Ollama server.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "setup_config/provider_preset.h"

namespace veltrin {

// The server root that a saved or built-in Ollama address stands for: blanks and trailing "/"
// cut, then one trailing /v1/models, /api/tags, /v1 or /api (any letter case); an empty result
// is the local default, http://localhost:11434.
std::string normalize_ollama_base_url(std::string_view address);

// Reads an /api/tags answer: (trimmed id, display name) pairs, entries with a blank id dropped,
// sorted by lower-cased name. Throws json::Error when the body is not such an answer.
std::vector<ModelPair> parse_ollama_models(std::string_view body);

// Asks the Ollama server at `base_url` for its models, with `api_key` as bearer token when it
// is not blank. Throws ProviderError with the text the page shows.
std::vector<ModelPair> discover_ollama_models(std::string_view base_url, std::string_view api_key,
                                              std::chrono::milliseconds timeout);

}  // namespace veltrin
