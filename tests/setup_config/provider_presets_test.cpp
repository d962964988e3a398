#include <gtest/gtest.h>

#include "setup_config/provider_presets.h"
#include "support/scoped_env.h"

namespace veltrin {
namespace {

using test_support::ScopedEnv;

constexpr const char* kOpenAiVariable = "OPENAI_OAUTH_CLIENT_ID";
constexpr const char* kGithubVariable = "GITHUB_COPILOT_OAUTH_CLIENT_ID";
constexpr const char* kGithubOldVariable = "GITHUBCOPILOT_OAUTH_CLIENT_ID";

// Every test starts from an environment without the three client-id variables.
class ProviderPresetsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        env_.unset(kOpenAiVariable);
        env_.unset(kGithubVariable);
        env_.unset(kGithubOldVariable);
    }
    ScopedEnv env_;
};

struct Expected {
    const char* id;
    const char* name;
    const char* description;
    const char* base_url;
    const char* key_label;
    const char* key_placeholder;
    bool api_key_required;
    const char* default_model;
    size_t model_count;
    size_t default_index;
};

TEST_F(ProviderPresetsTest, NineBuiltInPresetsInTheirOrder) {
    const Expected expected[] = {
        {"openrouter", "OpenRouter", "Multi-provider aggregator with access to 200+ models",
         "https://openrouter.ai/api/v1", "OpenRouter API Key", "sk-or-...", true,
         "anthropic/claude-sonnet-4", 10, 0},
        {"openai", "OpenAI", "OpenAI API direct access", "https://api.openai.com/v1",
         "OpenAI API Key", "sk-...", true, "gpt-4.1", 13, 0},
        {"anthropic", "Anthropic", "Anthropic API direct access", "https://api.anthropic.com/v1",
         "Anthropic API Key", "sk-ant-...", true, "claude-sonnet-4-20250514", 6, 1},
        {"google", "Google AI", "Google Gemini API (OpenAI-compatible endpoint)",
         "https://generativelanguage.googleapis.com/v1beta/openai", "Google AI API Key", "AIza...",
         true, "gemini-2.5-pro-preview-05-06", 3, 0},
        {"github-copilot", "GitHub Copilot", "GitHub Copilot chat completions endpoint",
         "https://api.githubcopilot.com", "Copilot Token", "Optional for OAuth mode", false,
         "gpt-4.1", 5, 1},
        {"ollama", "Ollama", "Run models locally with Ollama", "http://localhost:11434/v1",
         "Optional API Key", "Usually leave blank", false, "llama3.1:70b", 5, 0},
        {"groq", "Groq", "Ultra-fast inference with Groq", "https://api.groq.com/openai/v1",
         "Groq API Key", "gsk_...", true, "llama-3.3-70b-versatile", 3, 0},
        {"deepseek", "DeepSeek", "DeepSeek API direct access", "https://api.deepseek.com/v1",
         "DeepSeek API Key", "sk-...", true, "deepseek-r1", 2, 0},
        {"xai", "xAI", "xAI Grok API", "https://api.x.ai/v1", "xAI API Key", "xai-...", true,
         "grok-3", 2, 0},
    };
    const std::vector<ProviderPreset> presets = provider_presets();
    ASSERT_EQ(presets.size(), std::size(expected));
    for (size_t i = 0; i < presets.size(); ++i) {
        const ProviderPreset& p = presets[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(e.id);
        EXPECT_EQ(p.id, e.id);
        EXPECT_EQ(p.name, e.name);
        EXPECT_EQ(p.description, e.description);
        EXPECT_EQ(p.base_url, e.base_url);
        EXPECT_EQ(p.key_label, e.key_label);
        EXPECT_EQ(p.key_placeholder, e.key_placeholder);
        EXPECT_EQ(p.api_key_required, e.api_key_required);
        EXPECT_EQ(p.default_model, e.default_model);
        ASSERT_EQ(p.models.size(), e.model_count);
        EXPECT_EQ(p.models[e.default_index].first, e.default_model);
        if (e.api_key_required) {
            EXPECT_EQ(p.key_help, std::string("Required for ") + e.name +
                                      ". This stays in your local config file.");
        }
    }
    EXPECT_EQ(presets[4].key_help,
              "Use sign-in when available, or provide a token if supported in your setup.");
    EXPECT_EQ(presets[5].key_help,
              "Local Ollama usually does not need a key. Keep Ollama running on this machine.");
}

TEST_F(ProviderPresetsTest, ModelTablesKeepTheirOrder) {
    const auto openai = provider_preset("openai");
    ASSERT_TRUE(openai);
    const std::vector<ModelPair> expected_openai = {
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
    };
    EXPECT_EQ(openai->models, expected_openai);

    const auto copilot = provider_preset("github-copilot");
    ASSERT_TRUE(copilot);
    const std::vector<ModelPair> expected_copilot = {
        {"claude-sonnet-4", "Claude Sonnet 4"},
        {"gpt-4.1", "GPT-4.1"},
        {"gpt-4o", "GPT-4o"},
        {"o3-mini", "o3-mini"},
        {"o1", "o1"},
    };
    EXPECT_EQ(copilot->models, expected_copilot);

    const std::vector<ModelPair> expected_deepseek = {{"deepseek-r1", "DeepSeek R1"},
                                                      {"deepseek-chat", "DeepSeek V3"}};
    EXPECT_EQ(provider_preset("deepseek")->models, expected_deepseek);
}

TEST_F(ProviderPresetsTest, OnlyOpenAiAndCopilotOfferSignIn) {
    for (const ProviderPreset& p : provider_presets()) {
        SCOPED_TRACE(p.id);
        if (p.id == "openai") {
            EXPECT_EQ(p.oauth_flow_type, "pkce");
            EXPECT_EQ(p.oauth_client_id, "app_EMoamEEZ73f0CkXaXp7hrann");
            EXPECT_EQ(p.oauth_authorization_url, "https://auth.openai.com/oauth/authorize");
            EXPECT_EQ(p.oauth_token_url, "https://auth.openai.com/oauth/token");
            EXPECT_EQ(p.oauth_device_code_url, std::nullopt);
            EXPECT_EQ(p.oauth_scopes,
                      (std::vector<std::string>{"openid", "profile", "email", "offline_access"}));
        } else if (p.id == "github-copilot") {
            EXPECT_EQ(p.oauth_flow_type, "device_code");
            EXPECT_EQ(p.oauth_client_id, "Iv1.b507a08c87ecfe98");
            EXPECT_EQ(p.oauth_authorization_url, "https://github.com/login/oauth/authorize");
            EXPECT_EQ(p.oauth_token_url, "https://github.com/login/oauth/access_token");
            EXPECT_EQ(p.oauth_device_code_url, "https://github.com/login/device/code");
            EXPECT_EQ(p.oauth_scopes, std::vector<std::string>{"read:user"});
        } else {
            EXPECT_FALSE(p.oauth_flow_type || p.oauth_client_id || p.oauth_authorization_url ||
                         p.oauth_token_url || p.oauth_device_code_url);
            EXPECT_TRUE(p.oauth_scopes.empty());
        }
    }
}

TEST_F(ProviderPresetsTest, EnvironmentOverridesTheClientIds) {
    struct Case {
        const char* label;
        std::optional<std::string> openai;
        std::optional<std::string> github;
        std::optional<std::string> github_old;
        std::string expected_openai;
        std::string expected_github;
    };
    const Case cases[] = {
        {"unset", std::nullopt, std::nullopt, std::nullopt, "app_EMoamEEZ73f0CkXaXp7hrann",
         "Iv1.b507a08c87ecfe98"},
        {"values kept untrimmed", " my-app ", " gh ", std::nullopt, " my-app ", " gh "},
        {"empty wins", "", "", "second", "", ""},
        {"second github variable", std::nullopt, std::nullopt, "second",
         "app_EMoamEEZ73f0CkXaXp7hrann", "second"},
        {"first github variable first", std::nullopt, "first", "second",
         "app_EMoamEEZ73f0CkXaXp7hrann", "first"},
        {"not UTF-8 counts as unset", "bad\xff", "bad\xc3", "second",
         "app_EMoamEEZ73f0CkXaXp7hrann", "second"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedEnv env;
        const auto apply = [&env](const char* name, const std::optional<std::string>& value) {
            value ? env.set(name, *value) : env.unset(name);
        };
        apply(kOpenAiVariable, c.openai);
        apply(kGithubVariable, c.github);
        apply(kGithubOldVariable, c.github_old);
        // Read at each call, so the change shows at once.
        EXPECT_EQ(provider_preset("openai")->oauth_client_id, c.expected_openai);
        EXPECT_EQ(provider_preset("github-copilot")->oauth_client_id, c.expected_github);
    }
}

TEST_F(ProviderPresetsTest, LookupComparesIdsExactly) {
    const auto ollama = provider_preset("ollama");
    ASSERT_TRUE(ollama);
    EXPECT_EQ(ollama->name, "Ollama");
    for (const char* id : {"OpenAI", " openai", "openai ", ""}) {
        EXPECT_FALSE(provider_preset(id)) << '"' << id << '"';
    }
}

TEST_F(ProviderPresetsTest, EachCallHandsOutFreshPresets) {
    std::vector<ProviderPreset> first = provider_presets();
    first[0].models.clear();
    first[0].name = "changed";
    EXPECT_EQ(provider_presets()[0].models.size(), 10u);
    EXPECT_EQ(provider_preset("openrouter")->name, "OpenRouter");
}

}  // namespace
}  // namespace veltrin
