#include <gtest/gtest.h>

#include "host/app_state.h"
#include "setup_config/existing_config.h"
#include "support/scoped_env.h"

namespace veltrin {
namespace {

TEST(ExistingConfigRead, TypeAndRangeRules) {
    struct Case {
        const char* label;
        const char* text;
        bool readable;
    };
    const Case cases[] = {
        {"empty file", "", true},
        {"unlisted tables and keys",
         "[voice]\nstt = 1\n[discord]\nx = [1, {a = 2}]\n[server]\nextra = 1.5\n", true},
        {"port 0", "[server]\nport = 0\n", true},
        {"port 65535", "[server]\nport = 65535\n", true},
        {"hex port", "[server]\nport = 0x2235\n", true},
        {"port 70000", "[server]\nport = 70000\n", false},
        {"port -1", "[server]\nport = -1\n", false},
        {"quoted port", "[server]\nport = \"8765\"\n", false},
        {"float port", "[server]\nport = 8765.0\n", false},
        {"quoted boolean", "[server]\npassword_enabled = \"true\"\n", false},
        {"integer as boolean", "[server]\npassword_enabled = 1\n", false},
        {"number as text", "default_model = 4\n", false},
        {"boolean as text", "[server]\nbind = true\n", false},
        {"array as text", "default_provider = [\"openai\"]\n", false},
        {"table as text", "[default_provider]\nx = 1\n", false},
        {"server not a table", "server = 5\n", false},
        {"single providers table", "[providers]\nprovider_type = \"openai\"\n", false},
        {"empty providers array", "providers = []\n", true},
        {"inline providers array", "providers = [{provider_type = \"openai\"}, {model = \"m\"}]\n",
         true},
        {"providers element not a table", "providers = [\"openai\"]\n", false},
        {"bad type in an unused field", "[[providers]]\noauth_client_id = 3\n", false},
        {"bad type in the older table", "[provider]\napi_key = 3\n", false},
        {"unquoted date-time in created_at",
         "[agent]\nworkspace = \"/w\"\n[[agent.workspaces]]\nid = \"a\"\ncreated_at = "
         "2024-01-01T00:00:00Z\n",
         false},
        {"unquoted date in last_used", "[[agent.workspaces]]\nlast_used = 2024-01-01\n", false},
        {"quoted date-time", "[[agent.workspaces]]\ncreated_at = \"2024-01-01T00:00:00Z\"\n", true},
        {"single workspaces table", "[agent.workspaces]\nid = \"a\"\n", false},
        {"active_workspace not text", "[agent]\nactive_workspace = 1\n", false},
        {"TOML syntax error", "default_provider = \n", false},
        {"repeated key", "default_model = \"a\"\ndefault_model = \"b\"\n", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_existing_config(c.text).has_value(), c.readable) << c.label;
    }
}

TEST(ExistingConfigRead, ReadsEveryListedField) {
    const auto config = parse_existing_config(R"(
default_provider = "anthropic"
default_model = "claude"
Default_Provider = "ignored"

[server]
bind = "127.0.0.1"
port = 0x2235
password = "$2b$hash"
password_enabled = true

[[providers]]
provider_type = "openai"
api_key = "sk-1"
base_url = "https://o.test"
model = "gpt"
auth_type = "oauth"
oauth_client_id = "cid"

[provider]
provider_type = "legacy"
oauth_client_id = "legacy-cid"

[agent]
workspace = "/home/u/work"
active_workspace = ""

[[agent.workspaces]]
id = "w1"
name = "Work"
path = "/home/u/work"
description = "d"
created_at = "2024-01-01"
)");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->default_provider, "anthropic");
    EXPECT_EQ(config->default_model, "claude");
    EXPECT_EQ(config->server.bind, "127.0.0.1");
    EXPECT_EQ(config->server.port, 0x2235);
    EXPECT_EQ(config->server.password, "$2b$hash");
    EXPECT_TRUE(config->server.password_enabled);
    ASSERT_EQ(config->providers.size(), 1u);
    const ExistingProviderConfig& p = config->providers[0];
    EXPECT_EQ(p.provider_type, "openai");
    EXPECT_EQ(p.api_key, "sk-1");
    EXPECT_EQ(p.base_url, "https://o.test");
    EXPECT_EQ(p.model, "gpt");
    EXPECT_EQ(p.auth_type, "oauth");
    EXPECT_EQ(p.oauth_client_id, "cid");
    EXPECT_EQ(config->provider.provider_type, "legacy");
    EXPECT_EQ(config->provider.oauth_client_id, "legacy-cid");
    EXPECT_EQ(config->agent.workspace, "/home/u/work");
    // Present though empty.
    EXPECT_EQ(config->agent.active_workspace, "");
    ASSERT_EQ(config->agent.workspaces.size(), 1u);
    EXPECT_EQ(config->agent.workspaces[0].description, "d");
    EXPECT_EQ(config->agent.workspaces[0].permission, std::nullopt);
    EXPECT_EQ(config->agent.workspaces[0].created_at, "2024-01-01");
}

TEST(ExistingConfigRead, EmptyFileGivesDefaults) {
    const auto config = parse_existing_config("");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->server.port, 0);
    EXPECT_FALSE(config->server.password_enabled);
    EXPECT_TRUE(config->providers.empty());
    EXPECT_EQ(config->agent.active_workspace, std::nullopt);
}

TEST(ExistingConfigLoad, FilesThatCannotBeReadGiveNoView) {
    test_support::TempHome home;
    EXPECT_FALSE(load_existing_config(home.path() / "missing.toml"));
    // A directory in the file's place.
    std::filesystem::create_directories(home.path() / "dir.toml");
    EXPECT_FALSE(load_existing_config(home.path() / "dir.toml"));
    // A path through a regular file.
    const auto plain = home.write("plain", "x");
    EXPECT_FALSE(load_existing_config(plain / "config.toml"));
    EXPECT_FALSE(load_existing_config(home.write("latin1.toml", "default_model = \"caf\xe9\"\n")));
    EXPECT_FALSE(load_existing_config(home.write("comment.toml", "# caf\xe9\n")));
    const auto good =
        load_existing_config(home.write("good.toml", "default_model = \"caf\xc3\xa9\"\n"));
    ASSERT_TRUE(good);
    EXPECT_EQ(good->default_model, "caf\xc3\xa9");
}

ExistingConfig parse(const char* text) {
    auto config = parse_existing_config(text);
    if (!config)
        throw std::runtime_error(std::string("fixture does not parse: ") + text);
    return *config;
}

TEST(PrimaryProvider, Selection) {
    const char* entries =
        "[[providers]]\nprovider_type = \"openai\"\n[[providers]]\nprovider_type = \"anthropic\"\n";
    struct Case {
        std::string text;
        std::optional<std::string> expected_type;
    };
    const Case cases[] = {
        {std::string("default_provider = \"anthropic\"\n") + entries, "anthropic"},
        {std::string("default_provider = \"groq\"\n") + entries, "openai"},
        {std::string("default_provider = \"anthropic \"\n") + entries, "openai"},
        {std::string("default_provider = \"  \"\n") + entries, "openai"},
        {"[[providers]]\nmodel = \"m\"\n", ""},
        {"[provider]\nprovider_type = \"openai\"\n", "openai"},
        {"[provider]\nprovider_type = \" \"\n", std::nullopt},
        {"", std::nullopt},
        // Entries win over the older table even when none matches.
        {"default_provider = \"legacy\"\n[[providers]]\nprovider_type = "
         "\"openai\"\n[provider]\nprovider_type = \"legacy\"\n",
         "openai"},
    };
    for (const Case& c : cases) {
        const auto chosen = primary_provider(parse(c.text.c_str()));
        ASSERT_EQ(chosen.has_value(), c.expected_type.has_value()) << c.text;
        if (chosen) {
            EXPECT_EQ(chosen->provider_type, *c.expected_type) << c.text;
        }
    }
}

TEST(ProviderForType, ExactMatchFirstEntryThenOlderTable) {
    const ExistingConfig config = parse(R"(
[[providers]]
provider_type = "openai"
api_key = "first"
[[providers]]
provider_type = "openai"
api_key = "second"
[provider]
provider_type = "groq"
api_key = "legacy"
)");
    EXPECT_EQ(provider_for_type(config, "openai")->api_key, "first");
    EXPECT_EQ(provider_for_type(config, "groq")->api_key, "legacy");
    EXPECT_FALSE(provider_for_type(config, "OpenAI"));
    EXPECT_FALSE(provider_for_type(config, " openai"));
    EXPECT_FALSE(provider_for_type(config, ""));

    // An empty asked type matches an absent older table: the all-empty record.
    const auto empty = provider_for_type(parse(""), "");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->api_key, "");
}

TEST(CurrentProviderTypeAndModel, RootChoiceTrimmedElseEntry) {
    ExistingProviderConfig entry;
    entry.provider_type = " openai\t";
    entry.model = " gpt ";
    EXPECT_EQ(current_provider_type(parse("default_provider = \" groq \""), entry), "groq");
    EXPECT_EQ(current_provider_type(parse("default_provider = \"\u3000\""), entry), "openai");
    EXPECT_EQ(current_model(parse("default_model = \" llama \""), entry), "llama");
    EXPECT_EQ(current_model(parse(""), entry), "gpt");
    EXPECT_EQ(current_provider_type(parse(""), ExistingProviderConfig{}), "");
    EXPECT_EQ(current_model(parse("default_model = \"  \""), ExistingProviderConfig{}), "");
}

TEST(ResolveProviderApiKey, GivenKeyElseSavedKey) {
    test_support::TempHome home;
    const auto path = home.write(".veltrin/config.toml", R"(
[[providers]]
provider_type = "groq"
api_key = "  saved-groq  "
[[providers]]
provider_type = "groq"
api_key = "later"
[[providers]]
provider_type = "openai"
)");
    const AppState state("/nonexistent/veltrin", path);
    EXPECT_EQ(resolve_provider_api_key(state, "groq", " typed \n"), "typed");
    EXPECT_EQ(resolve_provider_api_key(state, "groq", " \t"), "saved-groq");
    EXPECT_EQ(resolve_provider_api_key(state, "openai", ""), "");
    EXPECT_EQ(resolve_provider_api_key(state, "xai", ""), "");

    // A given key wins even when the file cannot be read.
    std::filesystem::remove(path);
    std::filesystem::create_directories(path);
    EXPECT_EQ(resolve_provider_api_key(state, "groq", "typed"), "typed");
    EXPECT_EQ(resolve_provider_api_key(state, "groq", ""), "");
}

}  // namespace
}  // namespace veltrin
