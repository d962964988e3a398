/*
 * Tests how the built-in provider presets are merged with a models snapshot, and how the OAuth
 * client ID is looked up. parse_snapshot_catalog turns snapshot JSON into a catalogue, and
 * merge_catalog_presets combines that catalogue with a preset vector. setup_catalog_presets does
 * the same with the snapshot the program carries, and the invoke tool prints that list as JSON.
 * TempHome gives the client ID checks their own environment and config file, so variables set in
 * one step must be unset before the next source is tried.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "common/json_format.h"
#include "common/json_value.h"
#include "providers/provider_catalog.h"
#include "support/programs.h"
#include "support/temp_home.h"

namespace veltrin {
namespace {

// Gives every field a fixed own value, with the id inside the name ("Built-in alpha"), so a test
// can tell whether a merged field kept the built-in text or took the snapshot's.
ProviderPreset builtin(std::string id, std::vector<ModelPair> models, std::string default_model) {
    ProviderPreset preset;
    preset.id = id;
    preset.name = "Built-in " + id;
    preset.description = "own description";
    preset.base_url = "https://own.example/v1";
    preset.key_label = "Own Key";
    preset.default_model = std::move(default_model);
    preset.models = std::move(models);
    return preset;
}

// Linear search by id that returns nullptr when the id is absent; the pointer is only valid while
// the list is neither changed nor destroyed.
const ProviderPreset* find(const std::vector<ProviderPreset>& list, std::string_view id) {
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const ProviderPreset& p) { return p.id == id; });
    return found == list.end() ? nullptr : &*found;
}

// Each provider tests one rule. Map keys differ from the "id" members under alpha, so ids come
// from the members. The models with families "Text-EMBEDDING", "WhisPer" and "embedding" are
// expected to be dropped, which shows the family is matched regardless of case. Audio and empty
// therefore have no usable model, while a-9 with an empty family stays.
constexpr std::string_view kSnapshot = R"({
  "zeta": {"id": "zeta", "name": "Zeta AI", "api": "https://zeta.example/v1", "doc": "  ",
           "models": {"z-2": {"id": "z-2", "name": "b model", "family": "chat"},
                      "z-1": {"id": "z-1", "name": "B model", "family": "chat"},
                      "z-e": {"id": "z-e", "name": "A embed", "family": "Text-EMBEDDING"}}},
  "audio": {"id": "audio", "name": "Audio", "api": "https://audio.example",
            "models": {"w": {"id": "w", "name": "W", "family": "WhisPer"}}},
  "empty": {"id": "empty", "name": "Empty", "models": {}},
  "alpha": {"id": "alpha", "name": "Alpha", "api": "https://alpha.example", "doc": "Alpha doc",
            "models": {"a-dup": {"id": "a-1", "name": "Renamed", "family": "chat"},
                       "a-new": {"id": "a-0", "name": "Aardvark", "family": "chat"},
                       "a-same": {"id": "a-9", "name": "Same", "family": ""}}},
  "blank": {"id": "blank", "name": "Blank", "api": "https://blank.example", "doc": "Blank doc",
            "models": {"x": {"id": "x", "name": "X", "family": "embedding"}}},
  "reset": {"id": "reset", "name": "Reset", "api": "", "doc": "",
            "models": {"r": {"id": "r-1", "name": "R", "family": "chat"}}}
})";

// lonely has no models and no snapshot entry, so it is expected to vanish. reset's default
// "not-listed" is in no list, and blank's base_url holds only a space.
TEST(ProviderCatalog, MergesTheSnapshotIntoThePresets) {
    std::vector<ProviderPreset> presets;
    presets.push_back(builtin("alpha", {{"a-1", "Same"}, {"a-2", "Beta"}}, "a-2"));
    ProviderPreset blank = builtin("blank", {{"b-1", "B"}}, "b-1");
    blank.base_url = " ";
    blank.description = "";
    presets.push_back(blank);
    presets.push_back(builtin("reset", {{"r-0", "Zero"}}, "not-listed"));
    presets.push_back(builtin("lonely", {}, ""));

    const std::vector<ProviderPreset> merged =
        merge_catalog_presets(presets, parse_snapshot_catalog(kSnapshot));

    std::vector<std::string> ids;
    for (const ProviderPreset& entry : merged)
        ids.push_back(entry.id);
    // Ascending keys; providers and presets without any usable model are left out.
    EXPECT_EQ(ids, (std::vector<std::string>{"alpha", "blank", "reset", "zeta"}));

    // A built-in entry: new ids appended, the repeated id keeps its built-in name, sorted by
    // name bytes with equal names in entry order, default kept, own texts kept.
    const ProviderPreset& alpha = *find(merged, "alpha");
    // The names compare byte by byte as "Aardvark" < "Beta" < "Same". The tie between a-1 and a-9
    // keeps entry order: built-in entries come first, then appended snapshot ids. a-1 keeps "Same"
    // rather than the snapshot's "Renamed".
    EXPECT_EQ(alpha.models,
              (std::vector<ModelPair>{
                  {"a-0", "Aardvark"}, {"a-2", "Beta"}, {"a-1", "Same"}, {"a-9", "Same"}}));
    EXPECT_EQ(alpha.default_model, "a-2");
    EXPECT_EQ(alpha.name, "Built-in alpha");
    EXPECT_EQ(alpha.base_url, "https://own.example/v1");
    EXPECT_EQ(alpha.description, "own description");

    // No usable snapshot model: the list stays, blank address and description are filled.
    const ProviderPreset& filled = *find(merged, "blank");
    // blank's only snapshot model is an embedding one, so nothing is appended. Its whitespace
    // base_url and empty description count as blank and take the snapshot's api and doc.
    EXPECT_EQ(filled.models, (std::vector<ModelPair>{{"b-1", "B"}}));
    EXPECT_EQ(filled.base_url, "https://blank.example");
    EXPECT_EQ(filled.description, "Blank doc");

    // A default no longer listed becomes the first model; a blank snapshot address changes
    // nothing for a built-in entry.
    const ProviderPreset& reset = *find(merged, "reset");
    // r-1 is new and "R" sorts before "Zero". The default "not-listed" is absent, so it falls to
    // the first model after sorting, r-1.
    EXPECT_EQ(reset.models, (std::vector<ModelPair>{{"r-1", "R"}, {"r-0", "Zero"}}));
    EXPECT_EQ(reset.default_model, "r-1");
    EXPECT_EQ(reset.base_url, "https://own.example/v1");

    // A provider new to the launcher, with the fallback texts.
    const ProviderPreset& zeta = *find(merged, "zeta");
    EXPECT_EQ(zeta.name, "Zeta AI");
    // zeta's doc is only spaces, so the fixed fallback description is used instead.
    EXPECT_EQ(zeta.description, "Configured from models snapshot");
    EXPECT_EQ(zeta.base_url, "https://zeta.example/v1");
    // For a provider new to the launcher, the key label is its snapshot name followed by " API
    // Key".
    EXPECT_EQ(zeta.key_label, "Zeta AI API Key");
    EXPECT_EQ(zeta.key_placeholder, "Enter API key");
    EXPECT_EQ(zeta.key_help, "This key is stored in your local config file.");
    EXPECT_TRUE(zeta.api_key_required);
    EXPECT_FALSE(zeta.oauth_flow_type.has_value());
    // "B model" sorts before "b model" because byte 0x42 is below 0x62, and the embedding model
    // z-e is left out.
    EXPECT_EQ(zeta.models, (std::vector<ModelPair>{{"z-1", "B model"}, {"z-2", "b model"}}));
    EXPECT_EQ(zeta.default_model, "z-1");
}

// Checks the merge against the carried snapshot without naming its contents, beyond one known
// openai pair.
TEST(ProviderCatalog, CarriedSnapshotCompletesTheBuiltInPresets) {
    const std::vector<ProviderPreset> merged = setup_catalog_presets();
    EXPECT_TRUE(std::is_sorted(
        merged.begin(), merged.end(),
        [](const ProviderPreset& a, const ProviderPreset& b) { return a.id < b.id; }));
    // Every built-in preset, and every catalogue provider with a usable model, once.
    size_t expected = 0;
    const std::vector<ProviderPreset> presets = provider_presets();
    for (const auto& [key, provider] : models_snapshot_catalog()) {
        if (!snapshot_models(provider).empty() || find(presets, key) != nullptr)
            ++expected;
        EXPECT_EQ(find(merged, key) != nullptr,
                  !snapshot_models(provider).empty() || find(presets, key) != nullptr)
            << key;
    }
    for (const ProviderPreset& preset : presets) {
        if (!models_snapshot_catalog().contains(preset.id))
            ++expected;
        const ProviderPreset* entry = find(merged, preset.id);
        ASSERT_NE(entry, nullptr) << preset.id;
        EXPECT_EQ(entry->name, preset.name);
        EXPECT_EQ(entry->default_model, preset.default_model) << preset.id;
        // The merge only appends to a built-in list, so its size can only grow, and the name and
        // default stay the built-in ones.
        EXPECT_GE(entry->models.size(), preset.models.size()) << preset.id;
    }
    EXPECT_EQ(merged.size(), expected);

    // A repeated id keeps the built-in pair and its name.
    const ProviderPreset& openai = *find(merged, "openai");
    EXPECT_NE(std::find(openai.models.begin(), openai.models.end(),
                        ModelPair{"gpt-4.1-mini", "GPT-4.1 Mini"}),
              openai.models.end());
}

TEST(ProviderCatalog, EmptySnapshotLeavesTheBuiltInPresets) {
    // With an empty catalogue nothing is added, and the built-ins come out ordered by id.
    const std::vector<ProviderPreset> merged = merge_catalog_presets(provider_presets(), {});
    std::vector<std::string> ids;
    for (const ProviderPreset& entry : merged)
        ids.push_back(entry.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"anthropic", "deepseek", "github-copilot", "google",
                                             "groq", "ollama", "openai", "openrouter", "xai"}));
}

TEST(ProviderCatalog, ClientIdentifierRuleInItsOrder) {
    TempHome home;
    const auto config = home.path() / "config.toml";
    ProviderPreset preset = builtin("my-prov", {{"m", "M"}}, "m");
    preset.oauth_flow_type = "pkce";
    home.env().unset("MY_PROV_OAUTH_CLIENT_ID");
    // The variable name is the id upper-cased with '-' turned into '_' and "_OAUTH_CLIENT_ID"
    // appended, e.g. "my-prov" gives "MY_PROV_OAUTH_CLIENT_ID".
    EXPECT_EQ(oauth_client_id_variable("my-prov"), "MY_PROV_OAUTH_CLIENT_ID");
    EXPECT_EQ(oauth_client_id_variable("github-copilot"), "GITHUB_COPILOT_OAUTH_CLIENT_ID");

    // Nothing anywhere, then each source on its own.
    EXPECT_FALSE(oauth_client_id_configured(preset, config));
    // A value of only spaces, or one holding the byte 0xff, which is not valid UTF-8, counts as
    // unset; surrounding spaces around real text are accepted.
    home.env().set("MY_PROV_OAUTH_CLIENT_ID", "   ");
    EXPECT_FALSE(oauth_client_id_configured(preset, config));
    home.env().set("MY_PROV_OAUTH_CLIENT_ID", "id\xff");
    EXPECT_FALSE(oauth_client_id_configured(preset, config));
    home.env().set("MY_PROV_OAUTH_CLIENT_ID", " from-env ");
    EXPECT_TRUE(oauth_client_id_configured(preset, config));
    home.env().unset("MY_PROV_OAUTH_CLIENT_ID");

    // The preset's own client ID counts only when it is not blank, and it is reset afterwards so
    // the config file is tested on its own.
    preset.oauth_client_id = " ";
    EXPECT_FALSE(oauth_client_id_configured(preset, config));
    preset.oauth_client_id = "built-in";
    EXPECT_TRUE(oauth_client_id_configured(preset, config));
    preset.oauth_client_id.reset();

    // Only the older single-provider table counts, not the providers array.
    write_file(config, "[[providers]]\nprovider_type = \"my-prov\"\noauth_client_id = \"x\"\n");
    EXPECT_FALSE(oauth_client_id_configured(preset, config));
    write_file(config, "[provider]\noauth_client_id = \"  \"\n");
    EXPECT_FALSE(oauth_client_id_configured(preset, config));
    write_file(config, "[provider]\noauth_client_id = \"legacy\"\n");
    EXPECT_TRUE(oauth_client_id_configured(preset, config));
    // A config file that does not parse as TOML gives false rather than an exception.
    write_file(config, "not toml [");
    EXPECT_FALSE(oauth_client_id_configured(preset, config));
}

// std::nullopt removes these variables from the child's environment, so the oauth results must
// come from sources other than them. HOME points at an empty temporary home.
TEST(ProviderCatalog, InvokeToolPrintsTheMergedList) {
    TempHome home;
    const testing::ProgramResult run =
        testing::run_program({VELTRIN_INVOKE_PATH, "get_setup_provider_catalog"},
                             {{"HOME", home.path().string()},
                              {"OPENAI_OAUTH_CLIENT_ID", std::nullopt},
                              {"GITHUB_COPILOT_OAUTH_CLIENT_ID", std::nullopt},
                              {"GITHUBCOPILOT_OAUTH_CLIENT_ID", std::nullopt}});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // The tool writes "ok " followed by the JSON, so the list is parsed from offset 3.
    ASSERT_EQ(run.out.rfind("ok ", 0), 0u) << run.out;
    const ordered_json list = ordered_json::parse(run.out.substr(3));
    ASSERT_EQ(list.size(), setup_catalog_presets().size());

    // ordered_json keeps member order, so each entry must list exactly these keys in this order.
    const std::vector<std::string> keys{"id",
                                        "name",
                                        "description",
                                        "base_url",
                                        "key_label",
                                        "key_placeholder",
                                        "key_help",
                                        "api_key_required",
                                        "default_model",
                                        "models",
                                        "oauth"};
    std::string previous;
    for (const ordered_json& entry : list) {
        std::vector<std::string> seen;
        for (const auto& item : entry.items())
            seen.push_back(item.key());
        EXPECT_EQ(seen, keys);
        const std::string id = entry["id"];
        // previous starts empty and the comparison is strict, so ids must ascend with no repeat.
        EXPECT_LT(previous, id);
        previous = id;
        // ollama is expected to have no listed models yet still carry a default.
        if (id == "ollama") {
            EXPECT_TRUE(entry["models"].empty());
            EXPECT_EQ(entry["default_model"], "llama3.1:70b");
        } else {
            EXPECT_FALSE(entry["models"].empty()) << id;
        }
        if (id == "openai") {
            EXPECT_EQ(entry["oauth"].dump(), R"({"flow_type":"pkce","client_id_configured":true})");
        } else if (id == "github-copilot") {
            EXPECT_EQ(entry["oauth"].dump(),
                      R"({"flow_type":"device_code","client_id_configured":true})");
        } else {
            EXPECT_TRUE(entry["oauth"].is_null()) << id;
        }
    }
    // Models are written as objects whose first member is "id".
    EXPECT_EQ(list[0]["models"][0].dump().rfind(R"({"id":)", 0), 0u);
}

}  // namespace
}  // namespace veltrin
