#include <array>
#include <cstdlib>

#include "common/text.h"
#include "setup_config/models_snapshot.h"
#include "setup_config/provider_presets.h"

// Both are public identifiers of the sign-in services, set as build settings so a packager can
// substitute their own registration.
#ifndef VELTRIN_OPENAI_OAUTH_CLIENT_ID
#error "VELTRIN_OPENAI_OAUTH_CLIENT_ID must be defined by the build"
#endif
#ifndef VELTRIN_GITHUB_OAUTH_CLIENT_ID
#error "VELTRIN_GITHUB_OAUTH_CLIENT_ID must be defined by the build"
#endif

namespace veltrin {

namespace {

constexpr std::array<StaticModel, 10> kOpenRouterModels{{
    {"anthropic/claude-sonnet-4", "Claude Sonnet 4"},
    {"anthropic/claude-3.5-sonnet", "Claude 3.5 Sonnet"},
    {"openai/gpt-4.1", "GPT-4.1"},
    {"openai/gpt-4o", "GPT-4o"},
    {"openai/o3", "o3"},
    {"google/gemini-2.5-pro", "Gemini 2.5 Pro"},
    {"deepseek/deepseek-r1", "DeepSeek R1"},
    {"meta-llama/llama-3.3-70b-instruct", "Llama 3.3 70B"},
    {"mistralai/mistral-large", "Mistral Large"},
    {"qwen/qwen3-235b-a22b", "Qwen3 235B"},
}};

constexpr std::array<StaticModel, 13> kOpenAiModels{{
    {"gpt-4.1", "GPT-4.1"},
    {"gpt-4.1-mini", "GPT-4.1 Mini"},
    {"gpt-4.1-nano", "GPT-4.1 Nano"},
    {"gpt-4o", "GPT-4o"},
    {"gpt-4o-mini", "GPT-4o Mini"},
    {"o3", "o3"},
    {"o3-mini", "o3-mini"},
    {"o1", "o1"},
    {"gpt-5.4", "GPT-5.4"},
    {"gpt-5.2", "GPT-5.2"},
    {"gpt-5.3-codex", "GPT-5.3 Codex"},
    {"gpt-5.2-codex", "GPT-5.2 Codex"},
    {"gpt-5.1-codex", "GPT-5.1 Codex"},
}};

constexpr std::array<StaticModel, 6> kAnthropicModels{{
    {"claude-opus-4-20250514", "Claude Opus 4"},
    {"claude-sonnet-4-20250514", "Claude Sonnet 4"},
    {"claude-haiku-4-5-20251001", "Claude Haiku 4.5"},
    {"claude-3-5-sonnet-20241022", "Claude 3.5 Sonnet"},
    {"claude-3-opus-20240229", "Claude 3 Opus"},
    {"claude-3-haiku-20240307", "Claude 3 Haiku"},
}};

constexpr std::array<StaticModel, 3> kGoogleModels{{
    {"gemini-2.5-pro-preview-05-06", "Gemini 2.5 Pro"},
    {"gemini-2.5-flash-preview-05-20", "Gemini 2.5 Flash"},
    {"gemini-2.0-flash-001", "Gemini 2.0 Flash"},
}};

constexpr std::array<StaticModel, 5> kOllamaModels{{
    {"llama3.1:70b", "Llama 3.1 70B"},
    {"qwen3:32b", "Qwen3 32B"},
    {"mistral:7b", "Mistral 7B"},
    {"codellama:13b", "CodeLlama 13B"},
    {"deepseek-r1:14b", "DeepSeek R1 14B"},
}};

constexpr std::array<StaticModel, 3> kGroqModels{{
    {"llama-3.3-70b-versatile", "Llama 3.3 70B"},
    {"llama-3.1-8b-instant", "Llama 3.1 8B"},
    {"mixtral-8x7b-32768", "Mixtral 8x7B"},
}};

constexpr std::array<StaticModel, 2> kDeepSeekModels{{
    {"deepseek-r1", "DeepSeek R1"},
    {"deepseek-chat", "DeepSeek V3"},
}};

constexpr std::array<StaticModel, 2> kXaiModels{{
    {"grok-3", "Grok 3"},
    {"grok-3-mini", "Grok 3 Mini"},
}};

// A variable counts only when present and valid UTF-8; an empty value still counts.
std::optional<std::string> environment_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    std::string text(value);
    if (!is_valid_utf8(text))
        return std::nullopt;
    return text;
}

std::string openai_client_id() {
    return environment_text("OPENAI_OAUTH_CLIENT_ID").value_or(VELTRIN_OPENAI_OAUTH_CLIENT_ID);
}

std::string github_client_id() {
    if (auto id = environment_text("GITHUB_COPILOT_OAUTH_CLIENT_ID"))
        return *id;
    if (auto id = environment_text("GITHUBCOPILOT_OAUTH_CLIENT_ID"))
        return *id;
    return VELTRIN_GITHUB_OAUTH_CLIENT_ID;
}

// A provider that takes a key of its own, with the usual key-field texts.
ProviderPreset keyed(std::string id, std::string name, std::string description,
                     std::string base_url, std::string_view key_prefix,
                     std::span<const StaticModel> models) {
    ProviderPreset preset;
    preset.id = std::move(id);
    preset.name = std::move(name);
    preset.description = std::move(description);
    preset.base_url = std::move(base_url);
    preset.key_label = preset.name + " API Key";
    preset.key_placeholder = std::string(key_prefix) + "...";
    preset.key_help = "Required for " + preset.name + ". This stays in your local config file.";
    preset.api_key_required = true;
    preset.models = map_models(models);
    preset.default_model = preset.models.front().first;
    return preset;
}

ProviderPreset openai_preset() {
    ProviderPreset preset = keyed("openai", "OpenAI", "OpenAI API direct access",
                                  "https://api.openai.com/v1", "sk-", kOpenAiModels);
    preset.oauth_flow_type = "pkce";
    preset.oauth_client_id = openai_client_id();
    preset.oauth_authorization_url = "https://auth.openai.com/oauth/authorize";
    preset.oauth_token_url = "https://auth.openai.com/oauth/token";
    preset.oauth_scopes = {"openid", "profile", "email", "offline_access"};
    return preset;
}

ProviderPreset anthropic_preset() {
    ProviderPreset preset = keyed("anthropic", "Anthropic", "Anthropic API direct access",
                                  "https://api.anthropic.com/v1", "sk-ant-", kAnthropicModels);
    preset.default_model = "claude-sonnet-4-20250514";
    return preset;
}

ProviderPreset google_preset() {
    ProviderPreset preset =
        keyed("google", "Google AI", "Google Gemini API (OpenAI-compatible endpoint)",
              "https://generativelanguage.googleapis.com/v1beta/openai", "AIza", kGoogleModels);
    return preset;
}

ProviderPreset github_copilot_preset() {
    ProviderPreset preset;
    preset.id = "github-copilot";
    preset.name = "GitHub Copilot";
    preset.description = "GitHub Copilot chat completions endpoint";
    preset.base_url = "https://api.githubcopilot.com";
    preset.key_label = "Copilot Token";
    preset.key_placeholder = "Optional for OAuth mode";
    preset.key_help = "Use sign-in when available, or provide a token if supported in your setup.";
    preset.api_key_required = false;
    preset.models = {
        {"claude-sonnet-4", "Claude Sonnet 4"},
        {"gpt-4.1", "GPT-4.1"},
        {"gpt-4o", "GPT-4o"},
        {"o3-mini", "o3-mini"},
        {"o1", "o1"},
    };
    preset.default_model = "gpt-4.1";
    preset.oauth_flow_type = "device_code";
    preset.oauth_client_id = github_client_id();
    preset.oauth_authorization_url = "https://github.com/login/oauth/authorize";
    preset.oauth_token_url = "https://github.com/login/oauth/access_token";
    preset.oauth_device_code_url = "https://github.com/login/device/code";
    preset.oauth_scopes = {"read:user"};
    return preset;
}

ProviderPreset ollama_preset() {
    ProviderPreset preset;
    preset.id = "ollama";
    preset.name = "Ollama";
    preset.description = "Run models locally with Ollama";
    preset.base_url = "http://localhost:11434/v1";
    preset.key_label = "Optional API Key";
    preset.key_placeholder = "Usually leave blank";
    preset.key_help =
        "Local Ollama usually does not need a key. Keep Ollama running on this machine.";
    preset.api_key_required = false;
    preset.models = map_models(kOllamaModels);
    preset.default_model = "llama3.1:70b";
    return preset;
}

}  // namespace

std::vector<ModelPair> map_models(std::span<const StaticModel> table) {
    std::vector<ModelPair> pairs;
    pairs.reserve(table.size());
    for (const StaticModel& model : table)
        pairs.emplace_back(model.id, model.name);
    return pairs;
}

std::vector<ProviderPreset> provider_presets() {
    std::vector<ProviderPreset> presets;
    presets.reserve(9);
    presets.push_back(keyed("openrouter", "OpenRouter",
                            "Multi-provider aggregator with access to 200+ models",
                            "https://openrouter.ai/api/v1", "sk-or-", kOpenRouterModels));
    presets.push_back(openai_preset());
    presets.push_back(anthropic_preset());
    presets.push_back(google_preset());
    presets.push_back(github_copilot_preset());
    presets.push_back(ollama_preset());
    presets.push_back(keyed("groq", "Groq", "Ultra-fast inference with Groq",
                            "https://api.groq.com/openai/v1", "gsk_", kGroqModels));
    presets.push_back(keyed("deepseek", "DeepSeek", "DeepSeek API direct access",
                            "https://api.deepseek.com/v1", "sk-", kDeepSeekModels));
    presets.push_back(
        keyed("xai", "xAI", "xAI Grok API", "https://api.x.ai/v1", "xai-", kXaiModels));
    return presets;
}

std::optional<ProviderPreset> provider_preset(std::string_view id) {
    for (ProviderPreset& preset : provider_presets()) {
        if (preset.id == id)
            return std::move(preset);
    }
    return snapshot_preset(models_snapshot_catalog(), id);
}

}  // namespace veltrin
