/*
 * Checks a provider before the wizard saves it, and lists its models. Both paths normalize the
 * type, find its preset, and take the base address from the saved configuration when one is saved,
 * else from the preset. Ollama is checked by listing its models. Other providers are checked by
 * the status of a GET on the address plus "/models", with the key as bearer token and the body
 * left unread. Failures to reach a provider or to set up the request throw ProviderError, while a
 * refusal that does arrive is a result with ok false.
 */
#include "providers/provider_check.h"

#include <optional>

#include "common/http_status.h"
#include "common/text.h"
#include "host/app_state.h"
#include "platform/http_client.h"
#include "providers/ollama_models.h"
#include "providers/provider_error.h"
#include "providers/provider_type.h"
#include "setup_config/existing_config.h"

namespace veltrin {

namespace {

// An unknown type throws a ProviderError, whose text is what the page shows.
ProviderPreset find_preset(const std::string& type) {
    std::optional<ProviderPreset> preset = provider_preset(type);
    if (!preset)
        throw ProviderError("Unsupported provider selected");
    return std::move(*preset);
}

// The provider word of the check's messages.
std::string provider_word(const std::string& type, const ProviderPreset& preset) {
    // Two types get a fixed spelling in messages; every other type uses its preset's name.
    if (type == "openrouter")
        return "OpenRouter";
    if (type == "openai")
        return "OpenAI";
    return preset.name;
}

std::string models_url(std::string base) {
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/models";
}

}  // namespace

ordered_json ProviderValidationResult::to_json() const {
    ordered_json json = ordered_json::object();
    json["ok"] = ok;
    json["message"] = message;
    return json;
}

std::string resolve_provider_base_url(const AppState& state, std::string_view provider_type,
                                      std::string_view fallback) {
    // A missing or unreadable configuration, no entry for the type, or a blank saved address each
    // give the fallback.
    const std::optional<ExistingConfig> config = load_existing_config(state.config_path);
    if (!config)
        return std::string(fallback);
    const std::optional<ExistingProviderConfig> entry = provider_for_type(*config, provider_type);
    if (!entry)
        return std::string(fallback);
    std::string saved = trim(entry->base_url);
    return saved.empty() ? std::string(fallback) : saved;
}

ProviderValidationResult validate_provider_connection(const AppState& state,
                                                      std::string_view provider_type,
                                                      std::string_view api_key,
                                                      std::chrono::milliseconds timeout) {
    const std::string type = normalize_provider_type(provider_type);
    const ProviderPreset preset = find_preset(type);
    const std::string key = resolve_provider_api_key(state, type, api_key);
    // The requirement is checked after the key is resolved, so a saved key satisfies it even when
    // the page sends none.
    if (preset.api_key_required && is_blank(key))
        throw ProviderError("Enter an API key before testing this provider");
    const std::string base_url = resolve_provider_base_url(state, type, preset.base_url);

    // Any list, even an empty one, counts as ready; every failure throws from
    // discover_ollama_models.
    if (type == "ollama") {
        discover_ollama_models(base_url, key, timeout);
        return {true, "Ollama responded and looks ready."};
    }

    HttpClientOptions options;
    options.timeout = timeout;
    std::optional<HttpClient> client;
    try {
        client.emplace(options);
    } catch (const HttpClientError& e) {
        throw ProviderError(std::string("Could not create HTTP client: ") + e.what());
    }
    // The status decides; the body is never read.
    const HttpExchange exchange =
        client->fetch_head(HttpRequest::get(models_url(base_url)).bearer(key));
    if (!exchange.answered())
        throw ProviderError("Could not reach " + preset.name + ": " + exchange.error);

    const int status = exchange.head->status;
    const std::string word = provider_word(type, preset);
    if (exchange.head->success())
        return {true, word + " connection looks good."};
    // Only 401 and 403 are read as rejected credentials; any other failed status, such as 404 or
    // 500, reports its status text.
    if (status == 401 || status == 403) {
        return {false, word + " rejected the credentials. Double-check the API key and try again."};
    }
    return {false,
            word + " returned HTTP " + http_status_text(status) + " while testing the connection."};
}

std::vector<ModelPair> discover_provider_models(const AppState& state,
                                                std::string_view provider_type,
                                                std::chrono::milliseconds timeout) {
    const std::string type = normalize_provider_type(provider_type);
    const ProviderPreset preset = find_preset(type);
    // Providers other than Ollama need no request: the preset's list is returned as it is.
    if (type != "ollama")
        return preset.models;
    // An empty given key means the saved key, if there is one, is used.
    const std::string key = resolve_provider_api_key(state, "ollama", "");
    const std::string base_url = resolve_provider_base_url(state, "ollama", preset.base_url);
    return discover_ollama_models(base_url, key, timeout);
}

}  // namespace veltrin
