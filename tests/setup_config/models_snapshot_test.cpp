#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "host/app_state.h"
#include "setup_config/models_snapshot.h"
#include "setup_config/setup_state.h"
#include "support/scoped_env.h"

namespace veltrin {
namespace {

// One provider "acme" holding the given models object text.
std::string acme_with_models(const std::string& models) {
    return R"({"acme": {"id": "acme", "name": "Acme Cloud", "api": "https://acme.test/v1", "doc": "https://acme.test/docs", "models": )" +
           models + "}}";
}

std::vector<std::string> model_names(const ProviderPreset& preset) {
    std::vector<std::string> names;
    for (const auto& [id, name] : preset.models)
        names.push_back(name);
    return names;
}

TEST(SnapshotParse, AnyFaultEmptiesTheWholeCatalogue) {
    const std::string good_model = R"({"id": "m1", "name": "M1"})";
    struct Case {
        const char* label;
        std::string text;
    };
    const Case cases[] = {
        {"null name", R"({"ok": {"id": "ok", "name": "Ok"}, "bad": {"id": "bad", "name": null}})"},
        {"null api", R"({"a": {"id": "a", "name": "A", "api": null}})"},
        {"number as name", R"({"a": {"id": "a", "name": 5}})"},
        {"repeated provider field", R"({"a": {"id": "a", "name": "A", "name": "B"}})"},
        {"repeated model field", acme_with_models(R"({"m": {"id": "m", "id": "m", "name": "M"}})")},
        {"null family", acme_with_models(R"({"m": {"id": "m", "name": "M", "family": null}})")},
        {"missing model id", acme_with_models(R"({"m": {"name": "M"}})")},
        {"missing provider name", R"({"a": {"id": "a"}})"},
        {"models not an object", R"({"a": {"id": "a", "name": "A", "models": []}})"},
        {"provider not an object", R"({"a": "a"})"},
        {"malformed", R"({"a": {"id": "a", "name": "A"})"},
        {"text after the object", R"({"a": {"id": "a", "name": "A"}} {})"},
        {"not an object", R"([])"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(parse_snapshot_catalog(c.text).empty()) << c.label;
    }
    // The good part of the first case is read when the bad provider goes.
    EXPECT_EQ(parse_snapshot_catalog(R"({"ok": {"id": "ok", "name": "Ok"}} )").size(), 1u);
    EXPECT_FALSE(parse_snapshot_catalog(acme_with_models("{\"m1\": " + good_model + "}")).empty());
}

TEST(SnapshotParse, RepeatedKeysKeepTheLaterEntryAndUnknownKeysAreSkipped) {
    const SnapshotCatalog catalog = parse_snapshot_catalog(R"({
        "zeta": {"id": "zeta", "name": "Zeta", "env": ["ZETA_KEY"], "npm": "@zeta/sdk"},
        "acme": {"id": "acme", "name": "First"},
        "acme": {"id": "acme-2", "name": "Second", "models": {
            "m": {"id": "m", "name": "Old"},
            "m": {"id": "m", "name": "New", "cost": {"input": 1.5}, "limit": {"context": 8192},
                  "reasoning": true, "modalities": {"input": ["text"]}, "knowledge": "2024-01"}
        }}
    })");
    ASSERT_EQ(catalog.size(), 2u);
    // Byte order of the keys, whatever the document's order.
    EXPECT_EQ(catalog.begin()->first, "acme");
    const SnapshotProvider& acme = catalog.at("acme");
    EXPECT_EQ(acme.id, "acme-2");
    EXPECT_EQ(acme.name, "Second");
    ASSERT_EQ(acme.models.size(), 1u);
    EXPECT_EQ(acme.models.at("m").name, "New");
    EXPECT_EQ(catalog.at("zeta").api, "");
    EXPECT_TRUE(catalog.at("zeta").models.empty());
}

TEST(SnapshotModels, EmbeddingAndWhisperFamiliesAreDropped) {
    const SnapshotCatalog catalog = parse_snapshot_catalog(acme_with_models(R"({
        "a-embed": {"id": "a-embed", "name": "Embedder", "family": "text-embedding"},
        "b-chat": {"id": "b-chat", "name": "Chat"},
        "c-whisper": {"id": "c-whisper", "name": "Listener", "family": "Whisper-Large"},
        "d-embed": {"id": "d-embed", "name": "Upper", "family": "EMBEDDING-3"},
        "e-gpt": {"id": "e-gpt", "name": "Gpt", "family": "gpt"}
    })"));
    const SnapshotProvider& acme = catalog.at("acme");
    EXPECT_EQ(snapshot_models(acme),
              (std::vector<ModelPair>{{"b-chat", "Chat"}, {"e-gpt", "Gpt"}}));
    const auto preset = preset_from_snapshot(acme);
    ASSERT_TRUE(preset);
    EXPECT_EQ(preset->default_model, "b-chat");
}

TEST(SnapshotModels, ProviderWithEveryModelFilteredHasNoPreset) {
    const SnapshotCatalog catalog = parse_snapshot_catalog(acme_with_models(R"({
        "a": {"id": "a", "name": "A", "family": "embedding"},
        "b": {"id": "b", "name": "B", "family": "whisper"}
    })"));
    EXPECT_FALSE(preset_from_snapshot(catalog.at("acme")));
    EXPECT_FALSE(snapshot_preset(catalog, "acme"));
    // So is a provider without models.
    EXPECT_FALSE(
        snapshot_preset(parse_snapshot_catalog(R"({"x": {"id": "x", "name": "X"}})"), "x"));
}

TEST(SnapshotPreset, BuiltFromTheProviderRecord) {
    const SnapshotCatalog catalog = parse_snapshot_catalog(acme_with_models(R"({
        "k1": {"id": "id-beta", "name": "beta"},
        "k2": {"id": "id-alpha-lower", "name": "alpha"},
        "k3": {"id": "id-alpha-upper", "name": "Alpha"},
        "k4": {"id": "id-same-1", "name": "Same"},
        "k0": {"id": "id-same-0", "name": "Same"},
        "k5": {"id": "id-9", "name": "Model 9"},
        "k6": {"id": "id-10", "name": "Model 10"}
    })"));
    const auto preset = snapshot_preset(catalog, "acme");
    ASSERT_TRUE(preset);
    EXPECT_EQ(preset->id, "acme");
    EXPECT_EQ(preset->name, "Acme Cloud");
    EXPECT_EQ(preset->description, "https://acme.test/docs");
    EXPECT_EQ(preset->base_url, "https://acme.test/v1");
    EXPECT_EQ(preset->key_label, "Acme Cloud API Key");
    EXPECT_EQ(preset->key_placeholder, "Enter API key");
    EXPECT_EQ(preset->key_help, "This key is stored in your local config file.");
    EXPECT_TRUE(preset->api_key_required);
    // Plain byte order, stable for equal names (k0 before k4).
    EXPECT_EQ(model_names(*preset), (std::vector<std::string>{"Alpha", "Model 10", "Model 9",
                                                              "Same", "Same", "alpha", "beta"}));
    EXPECT_EQ(preset->models[3].first, "id-same-0");
    EXPECT_EQ(preset->models[4].first, "id-same-1");
    EXPECT_EQ(preset->default_model, "id-alpha-upper");
    EXPECT_FALSE(preset->oauth_flow_type || preset->oauth_client_id ||
                 preset->oauth_authorization_url || preset->oauth_token_url ||
                 preset->oauth_device_code_url);
    EXPECT_TRUE(preset->oauth_scopes.empty());

    EXPECT_FALSE(snapshot_preset(catalog, "Acme"));
    EXPECT_FALSE(snapshot_preset(catalog, " acme"));
}

TEST(SnapshotPreset, DescriptionAndBaseAddressFallBacks) {
    struct Case {
        const char* extra;
        const char* description;
    };
    const Case cases[] = {
        {"", "Configured from models snapshot"},
        {R"(, "doc": "")", "Configured from models snapshot"},
        {R"(, "doc": " \t\u00a0")", "Configured from models snapshot"},
        {R"(, "doc": "  https://docs.test")", "  https://docs.test"},
    };
    for (const Case& c : cases) {
        const std::string text = std::string(R"({"p": {"id": "p", "name": "P")") + c.extra +
                                 R"(, "models": {"m": {"id": "m", "name": "M"}}}})";
        const auto preset = snapshot_preset(parse_snapshot_catalog(text), "p");
        ASSERT_TRUE(preset) << text;
        EXPECT_EQ(preset->description, c.description) << text;
        EXPECT_EQ(preset->base_url, "");
    }
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(CarriedSnapshot, EmbedsTheResourceFileAndHasTheExpectedShape) {
    EXPECT_EQ(carried_snapshot_text(),
              read_file(VELTRIN_SOURCE_DIR "/resources/models_snapshot.json"));

    const SnapshotCatalog& catalog = models_snapshot_catalog();
    ASSERT_FALSE(catalog.empty());
    EXPECT_EQ(&catalog, &models_snapshot_catalog());
    for (const auto& [key, provider] : catalog) {
        SCOPED_TRACE(key);
        EXPECT_EQ(key, provider.id);
        EXPECT_FALSE(provider.name.empty());
        EXPECT_FALSE(provider.models.empty());
        for (const auto& [model_key, model] : provider.models) {
            EXPECT_EQ(model_key, model.id);
            EXPECT_FALSE(model.name.empty());
            // The source catalogue carries no families, so the filter keeps every model.
            EXPECT_EQ(model.family, "");
        }
        const auto preset = preset_from_snapshot(provider);
        ASSERT_TRUE(preset);
        EXPECT_EQ(preset->models.size(), provider.models.size());
    }
}

TEST(CarriedSnapshot, BuiltInPresetsWinOverSnapshotProviders) {
    std::set<std::string> built_in;
    for (const ProviderPreset& p : provider_presets())
        built_in.insert(p.id);
    const SnapshotCatalog& catalog = models_snapshot_catalog();

    const auto openai = provider_preset("openai");
    ASSERT_TRUE(openai);
    EXPECT_EQ(openai->models.size(), 13u);
    EXPECT_EQ(openai->default_model, "gpt-4.1");
    EXPECT_EQ(openai->key_placeholder, "sk-...");

    const auto other = std::find_if(catalog.begin(), catalog.end(), [&](const auto& entry) {
        return !built_in.contains(entry.first);
    });
    ASSERT_NE(other, catalog.end());
    const auto preset = provider_preset(other->first);
    ASSERT_TRUE(preset);
    EXPECT_EQ(preset->models, preset_from_snapshot(other->second)->models);
    EXPECT_EQ(preset->key_placeholder, "Enter API key");
}

// Runs in a fresh process, so nothing before it has touched the catalogue. Returns what went
// wrong, or nothing.
std::string lazy_parse_fault() {
    if (carried_snapshot_parse_count() != 0)
        return "parsed before first use";
    test_support::TempHome home;
    const auto config = home.write(".veltrin/config.toml", R"(
default_provider = "acme-unknown"
default_model = "m"
[[providers]]
provider_type = "acme-unknown"
[agent]
workspace = "/w"
)");
    if (setup_needed(config))
        return "the fixture should be ready";
    if (carried_snapshot_parse_count() != 0)
        return "setup_needed parsed the catalogue";

    for (const ProviderPreset& p : provider_presets()) {
        if (!provider_preset(p.id))
            return "built-in " + p.id + " not found";
    }
    home.write(".veltrin/config.toml", "default_provider = \"openai\"\n");
    AppState state("/nonexistent/veltrin", config);
    if (!compute_setup_state(state).provider_supported)
        return "openai unsupported";
    if (carried_snapshot_parse_count() != 0)
        return "a built-in lookup parsed the catalogue";

    const SnapshotCatalog* seen[2] = {nullptr, nullptr};
    std::thread first([&seen] { seen[0] = &models_snapshot_catalog(); });
    std::thread second([&seen] { seen[1] = &models_snapshot_catalog(); });
    first.join();
    second.join();
    if (seen[0] != seen[1])
        return "two threads got different catalogues";
    if (carried_snapshot_parse_count() != 1)
        return "two first users parsed twice";

    provider_preset("acme-unknown");
    home.write(".veltrin/config.toml", "default_provider = \"acme-unknown\"\n");
    compute_setup_state(state);
    if (carried_snapshot_parse_count() != 1)
        return "parsed again";
    return {};
}

TEST(CarriedSnapshot, ParsedOnceAtFirstUseAndNeverForBuiltInIds) {
    // "threadsafe" re-runs this test alone in a new process, whatever ran before it here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string fault = lazy_parse_fault();
            std::fputs(fault.c_str(), stderr);
            std::fflush(stderr);
            std::_Exit(fault.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace veltrin
