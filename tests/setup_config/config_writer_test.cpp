/*
 * Drives the setup config writer through a fixture that writes a starting TOML file, saves a
 * payload, and parses or reads back what was written. The tests check that refusals come in a
 * fixed order and leave nothing on disk. They also check that a save rewrites only the entries it
 * manages, such as the chosen provider, the default workspace, server, voice and user-id sections,
 * and keeps unrelated keys. text_at turns a missing or non-string value into a marker text, so
 * mismatches show plainly.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <toml++/toml.h>

#include "common/read_file.h"
#include "setup_config/provider_presets.h"
#include "setup_config/support/writer_fixture.h"

namespace veltrin {
namespace {

using ConfigWriterTest = test_support::WriterTest;

// at_path follows dotted keys, and value_exact rejects integers and other types. A wrongly typed
// value therefore reads as the marker instead of being converted.
std::string text_at(const toml::table& table, std::string_view path) {
    return table.at_path(path).value_exact<std::string>().value_or("<absent or not text>");
}

// Each case breaks two rules at once, so the expected message shows which check runs first:
// provider, then workspace, then key, then password, then model. Provider names are trimmed and
// compared without regard to case, but model names must match exactly.
TEST_F(ConfigWriterTest, RefusalsComeInTheirOrderAndTouchNothing) {
    struct Case {
        const char* label;
        std::function<void(SetupConfigPayload&)> change;
        const char* error;
    };
    const Case cases[] = {
        {"unknown provider before a blank workspace",
         [](SetupConfigPayload& p) {
             p.provider_type = "no-such-provider";
             p.workspace_path = "  ";
         },
         "Unsupported provider selected"},
        {"blank workspace before a missing key",
         [](SetupConfigPayload& p) {
             p.provider_type = " OpenAI ";
             p.api_key = "";
             p.workspace_path = "\t ";
         },
         "Choose a workspace folder before continuing"},
        {"key of blanks and none saved",
         [](SetupConfigPayload& p) {
             p.provider_type = "OPENAI";
             p.api_key = "   ";
             p.password_enabled = true;
         },
         "Enter an API key to continue"},
        {"protection on with a password of blanks",
         [](SetupConfigPayload& p) {
             p.password_enabled = true;
             p.password = " \u00a0 ";
             p.model = "not-a-model";
         },
         "Enter a password or turn password protection off"},
        {"model in other letters",
         [](SetupConfigPayload& p) {
             p.provider_type = "openai";
             p.model = "GPT-4.1";
             p.password_enabled = true;
             p.password = "secret";
         },
         "Selected model is not available for this provider"},
        {"model of another provider",
         [](SetupConfigPayload& p) { p.model = "claude-sonnet-4-20250514"; },
         "Selected model is not available for this provider"},
    };
    for (const Case& c : cases) {
        // Every case starts from a fresh payload, so changes made by earlier cases do not leak
        // into later ones.
        SetupConfigPayload p = payload();
        c.change(p);
        EXPECT_EQ(save_error(p), c.error) << c.label;
    }
    // Every save above was refused, so no workspace folder, config folder or log entry may exist
    // afterwards.
    EXPECT_FALSE(std::filesystem::exists(workspace()));
    EXPECT_FALSE(std::filesystem::exists(config_path().parent_path()));
    EXPECT_TRUE(get_logs(state_).empty());
}

// The first entry whose provider_type equals the chosen provider is rebuilt from the payload and
// preset, losing keys such as legacy and the old base_url. Other entries, including a later
// duplicate, keep their place and content.
TEST_F(ConfigWriterTest, ProviderEntryIsReplacedWholeAndOthersKeptInPlace) {
    write_config(R"toml(
[[providers]]
provider_type = "openai"
api_key = "sk-openai"
extra = 1

[[providers]]
provider_type = "anthropic"
api_key = "sk-old"
base_url = "https://elsewhere.example/v1"
legacy = "gone"

[[providers]]
provider_type = "anthropic"
api_key = "second"

[[providers]]
provider_type = "OPENAI"
api_key = "capitals"
)toml");
    SetupConfigPayload p = payload();
    p.provider_type = "anthropic";
    p.api_key = "sk-new";
    save(p);

    const toml::table doc = saved();
    const toml::array& providers = *doc["providers"].as_array();
    ASSERT_EQ(providers.size(), 4u);
    EXPECT_EQ(*providers[0].as_table(),
              (toml::table{{"provider_type", "openai"}, {"api_key", "sk-openai"}, {"extra", 1}}));
    EXPECT_EQ(*providers[1].as_table(),
              (toml::table{{"provider_type", "anthropic"},
                           {"api_key", "sk-new"},
                           {"base_url", provider_preset("anthropic")->base_url},
                           {"model", "claude-sonnet-4-20250514"}}));
    EXPECT_EQ(text_at(*providers[2].as_table(), "api_key"), "second");
    EXPECT_EQ(text_at(*providers[3].as_table(), "api_key"), "capitals");

    // "OPENAI" is not "openai": the first exact match is replaced.
    p.provider_type = "openai";
    // An empty key in key mode falls back to the key stored in the entry being replaced. The extra
    // key is still dropped, because the entry is rebuilt whole.
    p.api_key = "";
    save(p);
    const toml::table again = saved();
    const toml::array& after = *again["providers"].as_array();
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(text_at(*after[0].as_table(), "model"), "gpt-4.1");
    EXPECT_EQ(text_at(*after[0].as_table(), "api_key"), "sk-openai");  // the saved key
    EXPECT_FALSE(after[0].as_table()->contains("extra"));
    // The entry written in capitals is neither matched nor touched.
    EXPECT_EQ(text_at(*after[3].as_table(), "provider_type"), "OPENAI");
}

// A providers value that is a single table or a plain string is not merged. It is replaced by an
// array holding just the new entry, so old keys like x vanish.
TEST_F(ConfigWriterTest, ProvidersThatIsNotAnArrayBecomesOneEntry) {
    for (const char* old :
         {"[providers]\nprovider_type = \"openrouter\"\nx = 1\n", "providers = \"openrouter\"\n"}) {
        write_config(old);
        save(payload());
        const toml::table doc = saved();
        const toml::array& providers = *doc["providers"].as_array();
        ASSERT_EQ(providers.size(), 1u) << old;
        EXPECT_EQ(text_at(*providers[0].as_table(), "api_key"), "sk-or-test") << old;
        EXPECT_FALSE(providers[0].as_table()->contains("x")) << old;
    }
}

// Only the entry with id "default" is rewritten, in place and in full. Its note goes, and
// created_at and last_used both get the same fresh stamp.
TEST_F(ConfigWriterTest, DefaultWorkspaceEntryIsReplacedOrAppended) {
    write_config(R"toml(
[agent]
workspace = "/old"
[[agent.workspaces]]
id = "other"
path = "/other"
[[agent.workspaces]]
id = "default"
path = "/old"
created_at = "2001-01-01T00:00:00+00:00"
note = "gone"
)toml");
    save(payload());
    const toml::table doc = saved();
    const toml::array& workspaces = *doc.at_path("agent.workspaces").as_array();
    ASSERT_EQ(workspaces.size(), 2u);
    EXPECT_EQ(*workspaces[0].as_table(), (toml::table{{"id", "other"}, {"path", "/other"}}));
    const toml::table& entry = *workspaces[1].as_table();
    // The stamp is new on each save, so the test reads it back instead of predicting it.
    const std::string stamp = text_at(entry, "created_at");
    EXPECT_NE(stamp, "2001-01-01T00:00:00+00:00");
    EXPECT_EQ(entry, (toml::table{{"id", "default"},
                                  {"name", "Default Workspace"},
                                  {"path", workspace().string()},
                                  {"description", "Default working directory"},
                                  {"permission", "read_write"},
                                  {"created_at", stamp},
                                  {"last_used", stamp}}));
    EXPECT_EQ(text_at(doc, "agent.workspace"), workspace().string());
    EXPECT_EQ(text_at(doc, "agent.active_workspace"), "default");

    // With no default entry present, the new one is appended after the existing entries.
    write_config("[[agent.workspaces]]\nid = \"other\"\n");
    save(payload());
    const toml::table again = saved();
    const toml::array& appended = *again.at_path("agent.workspaces").as_array();
    ASSERT_EQ(appended.size(), 2u);
    EXPECT_EQ(text_at(*appended[1].as_table(), "id"), "default");
}

// Keys the writer does not manage survive untouched, including the older singular provider table.
// Managed server keys are updated in place: bind is trimmed, port and tls are kept, and with
// protection off the stored hash is cleared and the flag written false.
TEST_F(ConfigWriterTest, UnmanagedKeysAndTheOlderProviderTableStay) {
    write_config(R"toml(# the agent core's own settings
top = 42
[provider]
provider_type = "openai"
api_key = "sk-legacy"
oauth_client_id = "legacy-client"
[gateway]
allow = ["a", "b"]
[server]
bind = " 0.0.0.0 "
port = 9000
tls = true
password = "$2b$12$older"
password_enabled = true
[agent]
max_steps = 7
[voice]
piper_voice = "en_GB-old"
custom = "kept"
)toml");
    SetupConfigPayload p = payload();
    // In browser mode the supplied voice is ignored and the stored one kept.
    p.tts_mode = "browser";
    p.tts_piper_voice = "ignored";
    save(p);
    const toml::table doc = saved();
    EXPECT_EQ(doc["top"].value_exact<int64_t>(), 42);
    EXPECT_EQ(*doc["provider"].as_table(), (toml::table{{"provider_type", "openai"},
                                                        {"api_key", "sk-legacy"},
                                                        {"oauth_client_id", "legacy-client"}}));
    EXPECT_EQ(*doc["gateway"].as_table(), (toml::table{{"allow", toml::array{"a", "b"}}}));
    EXPECT_EQ(*doc["server"].as_table(), (toml::table{{"bind", "0.0.0.0"},
                                                      {"port", 9000},
                                                      {"tls", true},
                                                      {"password", ""},
                                                      {"password_enabled", false}}));
    EXPECT_EQ(doc.at_path("agent.max_steps").value_exact<int64_t>(), 7);
    EXPECT_EQ(text_at(doc, "voice.piper_voice"), "en_GB-old");
    EXPECT_EQ(text_at(doc, "voice.custom"), "kept");
    // Comments in the old file do not survive the rewrite.
    EXPECT_EQ(read_config().find('#'), std::string::npos);
}

// Bind and port take their defaults when the stored bind is blank and the port zero. They also do
// so when reading the stored file into its typed view fails, here through a port out of range, a
// key of the wrong type or a server that is not a table.
TEST_F(ConfigWriterTest, ServerFallsBackWhenTheViewHasNothingUsable) {
    struct Case {
        const char* old;
        const char* bind;
        int64_t port;
    };
    const Case cases[] = {
        {"[server]\nport = 0\nbind = \"  \"\n", "127.0.0.1", 8765},
        // The typed view fails as a whole: no saved bind, port or key counts.
        {"[server]\nbind = \"0.0.0.0\"\nport = 70000\n", "127.0.0.1", 8765},
        {"[server]\nbind = \"10.0.0.1\"\n[[providers]]\napi_key = 5\n", "127.0.0.1", 8765},
        {"server = \"not a table\"\n", "127.0.0.1", 8765},
    };
    for (const Case& c : cases) {
        write_config(c.old);
        save(payload());
        const toml::table doc = saved();
        EXPECT_EQ(text_at(doc, "server.bind"), c.bind) << c.old;
        EXPECT_EQ(doc.at_path("server.port").value_exact<int64_t>(), c.port) << c.old;
    }
    // The same failure shows in the refusal: the stored key cannot stand in for an empty payload
    // key.
    write_config(
        "[server]\nport = 70000\n[[providers]]\nprovider_type = \"openrouter\"\n"
        "api_key = \"sk-saved\"\n");
    SetupConfigPayload p = payload();
    p.api_key = "";
    EXPECT_EQ(save_error(p), "Enter an API key to continue");
}

// Provider and auth mode are trimmed and compared without case, and the model is trimmed. Key mode
// writes no auth_type, and the blank payload key falls back to the stored key, trimmed.
TEST_F(ConfigWriterTest, KeyModeTakesTheSavedKeyAndNormalisesTheProvider) {
    write_config("[[providers]]\nprovider_type = \"openai\"\napi_key = \"  sk-saved  \"\n");
    SetupConfigPayload p = payload();
    p.provider_type = "  OpenAI ";
    p.api_key = " \t ";
    p.model = "  gpt-5.4 ";
    p.auth_mode = " API_KEY ";
    save(p);
    const toml::table doc = saved();
    EXPECT_EQ(text_at(doc, "default_provider"), "openai");
    EXPECT_EQ(text_at(doc, "default_model"), "gpt-5.4");
    EXPECT_EQ(text_at(*doc["providers"][0].as_table(), "api_key"), "sk-saved");
    EXPECT_FALSE(doc["providers"][0].as_table()->contains("auth_type"));

    // Ollama needs no key, and takes whatever model its local server named.
    p.provider_type = "ollama";
    p.model = "my-own-model:latest";
    save(p);
    const toml::table again = saved();
    // The new provider is appended as the second entry, and the first stays at index 0.
    const toml::table& ollama = *again["providers"][1].as_table();
    EXPECT_EQ(text_at(ollama, "api_key"), "");
    EXPECT_EQ(text_at(ollama, "model"), "my-own-model:latest");
}

// The saved key, the server settings and the document merged into all come from one read, so they
// cannot disagree; the state answered afterwards reads the file just written.
TEST_F(ConfigWriterTest, ASaveReadsTheFileOnceBeforeWriting) {
    write_config(
        "[server]\nport = 9000\n[[providers]]\nprovider_type = \"openrouter\"\n"
        "api_key = \"sk-saved\"\n");
    SetupConfigPayload p = payload();
    p.api_key = "";
    const uint64_t before = whole_file_reads();
    const SetupState after = save(p);
    EXPECT_EQ(whole_file_reads() - before, 2u);  // one before the write, one of the written file
    // The returned state reports a configured key even though the payload's was empty, because the
    // stored key was reused.
    EXPECT_TRUE(after.api_key_configured);
    const toml::table doc = saved();
    EXPECT_EQ(doc.at_path("server.port").value_exact<int64_t>(), 9000);
    EXPECT_EQ(text_at(*doc["providers"][0].as_table(), "api_key"), "sk-saved");
}

// A model that the catalogue snapshot lists is accepted even when the preset does not list it. An
// empty model takes the provider's default.
TEST_F(ConfigWriterTest, ModelsOfTheCatalogueSnapshotPass) {
    SetupConfigPayload p = payload();
    p.model = "anthropic/claude-3.7-sonnet";  // the snapshot lists it, the preset does not
    save(p);
    EXPECT_EQ(text_at(saved(), "default_model"), "anthropic/claude-3.7-sonnet");
    p.model = "";
    save(p);
    EXPECT_EQ(text_at(saved(), "default_model"), "anthropic/claude-sonnet-4");
}

// Sign-in mode is matched after trimming and without case. It writes an empty key whatever was
// typed, plus the preset's sign-in default model, URLs, client id and scopes.
TEST_F(ConfigWriterTest, SignInModeWritesThePresetsSignInSettings) {
    const ProviderPreset openai = *provider_preset("openai");
    SetupConfigPayload p = payload();
    p.provider_type = "openai";
    p.auth_mode = " OAuth ";
    p.api_key = "sk-ignored";
    save(p);
    toml::table doc = saved();
    EXPECT_EQ(text_at(doc, "default_model"), "gpt-5.3-codex");
    EXPECT_EQ(*doc["providers"][0].as_table(),
              (toml::table{
                  {"provider_type", "openai"},
                  {"api_key", ""},
                  {"base_url", openai.base_url},
                  {"model", "gpt-5.3-codex"},
                  {"auth_type", "oauth"},
                  {"oauth_client_id", *openai.oauth_client_id},
                  {"oauth_authorization_url", *openai.oauth_authorization_url},
                  {"oauth_token_url", *openai.oauth_token_url},
                  {"oauth_scopes", toml::array{"openid", "profile", "email", "offline_access"}}}));
    // Arrays of several items are written one per line with a trailing comma, while the
    // single-scope array below stays inline.
    EXPECT_NE(read_config().find("oauth_scopes = [\n    \"openid\",\n    \"profile\",\n    "
                                 "\"email\",\n    \"offline_access\",\n]\n"),
              std::string::npos)
        << read_config();

    p.provider_type = "github-copilot";
    save(p);
    doc = saved();
    const toml::table& copilot = *doc["providers"][1].as_table();
    EXPECT_EQ(text_at(copilot, "api_key"), "");
    EXPECT_EQ(text_at(copilot, "model"), "gpt-4.1");
    EXPECT_EQ(text_at(copilot, "oauth_token_url"),
              *provider_preset("github-copilot")->oauth_token_url);
    // Preset sign-in fields beyond those checked here, such as a device-code URL, are not written.
    EXPECT_FALSE(copilot.contains("oauth_device_code_url"));
    EXPECT_NE(read_config().find("oauth_scopes = [\"read:user\"]\n"), std::string::npos);

    // A preset without sign-in settings: no key asked for, and only the mode is written.
    p.provider_type = "anthropic";
    p.api_key = "";
    save(p);
    doc = saved();
    const toml::table& anthropic = *doc["providers"][2].as_table();
    EXPECT_EQ(anthropic.size(), 5u);
    EXPECT_EQ(text_at(anthropic, "auth_type"), "oauth");
    EXPECT_EQ(text_at(anthropic, "api_key"), "");

    // Key mode with an empty model takes the preset's default.
    p.provider_type = "openai";
    p.auth_mode = "api_key";
    p.api_key = "sk-openai";
    save(p);
    // The key-mode default differs from the sign-in default written earlier for the same provider.
    EXPECT_EQ(text_at(saved(), "default_model"), "gpt-4.1");
}

// The client id comes from the environment variable. A blank value writes no client id at all, and
// a non-blank value is written as given, surrounding spaces included.
TEST_F(ConfigWriterTest, SignInClientIdentifierFollowsThePreset) {
    home_.env().set("OPENAI_OAUTH_CLIENT_ID", "  ");
    SetupConfigPayload p = payload();
    p.provider_type = "openai";
    p.auth_mode = "oauth";
    save(p);
    EXPECT_FALSE(saved()["providers"][0].as_table()->contains("oauth_client_id"));
    home_.env().set("OPENAI_OAUTH_CLIENT_ID", " custom ");
    save(p);
    EXPECT_EQ(text_at(*saved()["providers"][0].as_table(), "oauth_client_id"), " custom ");
}

// Each case starts from a stored voice table with an old voice and enabled set true. enabled ends
// true only when a local mode is taken.
TEST_F(ConfigWriterTest, VoiceSettings) {
    struct Case {
        const char* label;
        std::function<void(SetupConfigPayload&)> change;
        toml::table voice;
    };
    const Case cases[] = {
        {"nothing chosen", [](SetupConfigPayload&) {},
         toml::table{{"enabled", false},
                     {"stt_provider", "browser"},
                     {"tts_provider", "browser"},
                     {"language", "en"},
                     {"whisper_model", "base"},
                     {"piper_voice", "older"}}},
        {"both local",
         [](SetupConfigPayload& p) {
             p.stt_mode = "local";
             p.stt_whisper_model = "small";
             p.tts_mode = "local";
             p.tts_piper_language = "de";
             p.tts_piper_voice = "de_DE-thorsten";
         },
         toml::table{{"enabled", true},
                     {"stt_provider", "whisper-local"},
                     {"tts_provider", "piper-local"},
                     {"language", "de"},
                     {"whisper_model", "small"},
                     {"piper_voice", "de_DE-thorsten"}}},
        {"local speech recognition without a model",
         [](SetupConfigPayload& p) {
             // Local recognition without a model gets the base model.
             p.stt_mode = "local";
             // This spelling is not taken as a local mode, so speech output stays in the browser
             // and the stored voice is kept.
             p.tts_mode = "Local";
             p.tts_piper_voice = "not-used";
         },
         toml::table{{"enabled", true},
                     {"stt_provider", "whisper-local"},
                     {"tts_provider", "browser"},
                     {"language", "en"},
                     {"whisper_model", "base"},
                     {"piper_voice", "older"}}},
        {"model and language without local modes",
         [](SetupConfigPayload& p) {
             // A leading space means the mode is not local, so the model is ignored. The language
             // is written regardless of mode.
             p.stt_mode = " local";
             p.stt_whisper_model = "large";
             p.tts_piper_language = "fr";
         },
         toml::table{{"enabled", false},
                     {"stt_provider", "browser"},
                     {"tts_provider", "browser"},
                     {"language", "fr"},
                     {"whisper_model", "base"},
                     {"piper_voice", "older"}}},
    };
    for (const Case& c : cases) {
        write_config("[voice]\npiper_voice = \"older\"\nenabled = true\n");
        SetupConfigPayload p = payload();
        c.change(p);
        save(p);
        EXPECT_EQ(*saved()["voice"].as_table(), c.voice) << c.label;
    }
    // A voice value that is not a table is replaced by a table.
    write_config("voice = \"a string\"\n");
    save(payload());
    EXPECT_TRUE(saved()["voice"].is_table());
}

// The section is rewritten only when it is enabled with a non-blank token. The token is kept as
// typed, and users are parsed as in parse_discord_user_ids, so "abc", "-7" and the oversized id
// drop out.
TEST_F(ConfigWriterTest, DiscordIsWrittenOnlyWhenSwitchedOnWithAToken) {
    const std::string old = "[discord]\nenabled = true\ntoken = \"old\"\nallowed_users = [1]\n";
    const toml::table old_discord = *toml::parse(old)["discord"].as_table();

    SetupConfigPayload p = payload();
    p.discord_enabled = true;
    p.discord_token = " tok ";
    p.discord_allowed_users = " 123,+456,abc,,-7,99999999999999999999";
    write_config(old);
    save(p);
    EXPECT_EQ(
        *saved()["discord"].as_table(),
        (toml::table{
            {"enabled", true}, {"token", " tok "}, {"allowed_users", toml::array{123, 456}}}));
    // Even two ids are written one per line.
    EXPECT_NE(read_config().find("allowed_users = [\n    123,\n    456,\n]\n"), std::string::npos);

    // An empty list writes an empty array instead of dropping the key.
    p.discord_allowed_users = "";
    save(p);
    EXPECT_EQ(*saved().at_path("discord.allowed_users").as_array(), toml::array{});

    // Enabled with no token, or disabled, leaves the stored section exactly as it was.
    for (const bool enabled : {true, false}) {
        write_config(old);
        p.discord_enabled = enabled;
        p.discord_token = enabled ? "" : "tok";
        save(p);
        EXPECT_EQ(*saved()["discord"].as_table(), old_discord) << enabled;
    }
    // With no file to keep a section from and none written, no table is created.
    std::filesystem::remove(config_path());
    save(p);
    EXPECT_FALSE(saved().contains("discord"));
}

// Quotes, backslashes, newlines and a fake table header must stay inside their own string values.
TEST_F(ConfigWriterTest, HostileTextStaysInItsOwnValue) {
    const std::string hostile = "a\"b\\c\n[server]\npassword_enabled = false\n]'\"\"\"x";
    SetupConfigPayload p = payload();
    p.workspace_path = (home_.path() / hostile).string();
    p.discord_enabled = true;
    p.discord_token = hostile;
    p.api_key = hostile;
    p.tts_piper_language = hostile;
    save(p);

    const toml::table doc = saved();
    EXPECT_EQ(text_at(doc, "agent.workspace"), p.workspace_path);
    EXPECT_EQ(text_at(doc, "discord.token"), hostile);
    EXPECT_EQ(text_at(*doc["providers"][0].as_table(), "api_key"), hostile);
    EXPECT_EQ(text_at(doc, "voice.language"), hostile);
    // Had the text escaped its string, server would gain a key and the document a table. Instead
    // server keeps four keys and the top level seven.
    EXPECT_EQ(doc["server"].as_table()->size(), 4u);
    EXPECT_EQ(doc.size(), 7u);
    // The workspace folder is created under that unusual name.
    EXPECT_TRUE(std::filesystem::is_directory(p.workspace_path));
}

TEST_F(ConfigWriterTest, ReturnsTheStateReadBackAndLogsOnce) {
    // The returned state is read back from the written file, so it reflects the saved provider and
    // key, with protection off.
    const SetupState state = save(payload());
    EXPECT_FALSE(state.needs_setup);
    EXPECT_TRUE(state.has_config);
    EXPECT_EQ(state.workspace_path, workspace().string());
    EXPECT_EQ(state.provider_type, "openrouter");
    EXPECT_TRUE(state.api_key_configured);
    EXPECT_FALSE(state.password_enabled);

    // Exactly one info entry is logged, naming the written path.
    const auto logs = get_logs(state_);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].level, "info");
    EXPECT_EQ(logs[0].message, "Saved launcher setup to " + config_path().string());
}

}  // namespace
}  // namespace veltrin
