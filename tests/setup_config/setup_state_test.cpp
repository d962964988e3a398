/*
 * Tests compute_setup_state, setup_needed and default_workspace_path against configuration files
 * written into a temporary HOME. The fixture builds a new AppState on each compute call from the
 * agent core path (HOME/veltrin) and the config path, so whether the core is found depends only on
 * that path existing at the time of the call. Cases cover no file, unreadable files, an empty file
 * and readable files, checking each SetupState field and its ten-key JSON form. The last test
 * drives a copy of veltrin-invoke with a script and removes the extracted core between two calls.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

#include "common/json_format.h"
#include "host/app_state.h"
#include "setup_config/existing_config.h"
#include "setup_config/setup_state.h"
#include "support/scoped_env.h"

namespace veltrin {
namespace {

class SetupStateTest : public ::testing::Test {
  protected:
    std::filesystem::path config_path() const { return home_.path() / ".veltrin" / "config.toml"; }
    std::filesystem::path default_workspace() const { return home_.path() / "VTN Workspace"; }
    void write_config(const std::string& text) { home_.write(".veltrin/config.toml", text); }
    // A new AppState per call, so nothing found or read is carried from one call to the next.
    SetupState compute() const {
        return compute_setup_state(AppState(home_.path() / "veltrin", config_path()));
    }

    test_support::TempHome home_;
};

TEST_F(SetupStateTest, NoFileGivesTheFreshSetupRecord) {
    // With no file at all, every field takes its fresh-setup default: setup needed, openrouter as
    // the provider, and protection on.
    const SetupState s = compute();
    EXPECT_TRUE(s.needs_setup);
    EXPECT_FALSE(s.has_config);
    EXPECT_EQ(s.config_path, config_path().string());
    EXPECT_EQ(s.workspace_path, default_workspace().string());
    EXPECT_EQ(s.provider_type, "openrouter");
    EXPECT_TRUE(s.provider_supported);
    EXPECT_TRUE(s.password_enabled);
    EXPECT_FALSE(s.password_configured);
    EXPECT_FALSE(s.api_key_configured);
    EXPECT_FALSE(s.veltrin_found);

    // The agent core path is tested anew on every call; a directory exists too.
    std::filesystem::create_directories(home_.path() / "veltrin");
    // A directory at the core path is enough, so the check is for existence, not for a regular
    // file.
    EXPECT_TRUE(compute().veltrin_found);
}

// Whatever the configuration holds (nothing, something unreadable, a finished setup), the answer
// on the agent core is where its file is, looked at on that call.
TEST_F(SetupStateTest, TheAgentCoreIsFoundOnlyWhereItsFileIsWithOrWithoutAConfiguration) {
    const std::filesystem::path core = home_.path() / "veltrin";
    const char* configs[] = {
        nullptr,
        "default_provider = ",
        "[[providers]]\nprovider_type = \"openai\"\nmodel = \"m\"\n[agent]\nworkspace = \"/w\"\n",
    };
    for (const char* text : configs) {
        SCOPED_TRACE(text ? text : "no configuration");
        // remove simply reports false when the file is absent, so the no-configuration case needs
        // no guard.
        std::filesystem::remove(config_path());
        if (text)
            write_config(text);
        std::filesystem::remove(core);
        EXPECT_FALSE(compute().veltrin_found);
        // An empty file at the core path counts as found.
        home_.write("veltrin", "");
        EXPECT_TRUE(compute().veltrin_found);
    }
}

// A file that fails to parse, one with a port value the reader refuses, and one with providers as
// a single table instead of an array all give the fresh defaults, except that has_config is true.
TEST_F(SetupStateTest, UnreadableFilesGiveTheFreshRecordWithAConfig) {
    for (const char* text :
         {"default_provider = ", "[server]\nport = 70000\n", "[providers]\nmodel = \"m\"\n"}) {
        write_config(text);
        const SetupState s = compute();
        EXPECT_TRUE(s.needs_setup) << text;
        EXPECT_TRUE(s.has_config) << text;
        EXPECT_EQ(s.provider_type, "openrouter") << text;
        EXPECT_TRUE(s.provider_supported) << text;
        EXPECT_TRUE(s.password_enabled) << text;
    }
    std::filesystem::remove(config_path());
    // A directory at the config path also counts as having a configuration that cannot be read.
    std::filesystem::create_directories(config_path());
    const SetupState s = compute();
    EXPECT_TRUE(s.has_config);
    EXPECT_TRUE(s.needs_setup);
    EXPECT_EQ(s.provider_type, "openrouter");
}

// Unlike an unreadable file, an empty one parses but names nothing, so it gets no provider, no
// support and protection off instead of the fresh defaults.
TEST_F(SetupStateTest, EmptyFileNeedsSetupAndNamesNoProvider) {
    write_config("");
    const SetupState s = compute();
    EXPECT_TRUE(s.needs_setup);
    EXPECT_TRUE(s.has_config);
    EXPECT_EQ(s.provider_type, "");
    EXPECT_FALSE(s.provider_supported);
    EXPECT_FALSE(s.password_enabled);
    EXPECT_FALSE(s.password_configured);
    EXPECT_FALSE(s.api_key_configured);
    EXPECT_EQ(s.workspace_path, default_workspace().string());
}

TEST_F(SetupStateTest, ReadableFileFields) {
    struct Case {
        const char* label;
        const char* text;
        bool needs_setup;
        const char* provider_type;
        bool provider_supported;
        bool password_configured;
        bool api_key_configured;
        const char* workspace;  // null: the default workspace
    };
    // Setup is finished only with a provider type, a model and a non-blank workspace, plus a
    // non-blank password when protection is on. Provider support does not affect it, as the
    // unknown provider shows. Trimming applies to the workspace, the older [provider] table's type
    // and auth_type, but provider_type from [[providers]] is kept as written. OAuth counts as a
    // configured key only after trimming and in lower case. default_provider names the provider
    // even when no entry for that type exists.
    const Case cases[] = {
        {"ready without a key",
         "[[providers]]\nprovider_type = \"openai\"\nmodel = \"gpt-4.1\"\n[agent]\nworkspace = "
         "\"/nowhere/ws\"\n",
         false, "openai", true, false, false, "/nowhere/ws"},
        {"protection on without a password",
         "[server]\npassword_enabled = true\npassword = \" \"\n[[providers]]\nprovider_type = "
         "\"openai\"\nmodel = \"m\"\n[agent]\nworkspace = \"/w\"\n",
         true, "openai", true, false, false, "/w"},
        {"protection off with a hash",
         "[server]\npassword = \"$2b$x\"\n[[providers]]\nprovider_type = \"openai\"\nmodel = "
         "\"m\"\n[agent]\nworkspace = \"/w\"\n",
         false, "openai", true, true, false, "/w"},
        {"protection on with a hash",
         "[server]\npassword_enabled = true\npassword = \"$2b$x\"\n[[providers]]\nprovider_type = "
         "\"openai\"\nmodel = \"m\"\n[agent]\nworkspace = \"/w\"\n",
         false, "openai", true, true, false, "/w"},
        {"model but no provider", "default_model = \"m\"\n[agent]\nworkspace = \"/w\"\n", true, "",
         false, false, false, "/w"},
        {"default names a type without an entry",
         "default_provider = \"groq\"\n[[providers]]\nprovider_type = \"openai\"\napi_key = "
         "\"k\"\nmodel = \"m\"\n[agent]\nworkspace = \"/w\"\n",
         false, "groq", true, false, true, "/w"},
        {"oauth with blanks",
         "[[providers]]\nprovider_type = \"openai\"\nauth_type = \" oauth \"\n", true, "openai",
         true, false, true, nullptr},
        {"OAuth in another case",
         "[[providers]]\nprovider_type = \"openai\"\nauth_type = \"OAuth\"\n", true, "openai", true,
         false, false, nullptr},
        {"blank workspace",
         "[[providers]]\nprovider_type = \"openai\"\nmodel = \"m\"\n[agent]\nworkspace = \" \t\"\n",
         true, "openai", true, false, false, nullptr},
        {"workspace trimmed",
         "[[providers]]\nprovider_type = \"openai\"\nmodel = \"m\"\n[agent]\nworkspace = \"  /w s  "
         "\"\n",
         false, "openai", true, false, false, "/w s"},
        {"provider in another case",
         "[[providers]]\nprovider_type = \"OpenRouter\"\nmodel = \"m\"\n[agent]\nworkspace = "
         "\"/w\"\n",
         false, "OpenRouter", false, false, false, "/w"},
        {"older table",
         "[provider]\nprovider_type = \" groq \"\nmodel = \"m\"\napi_key = "
         "\"k\"\n[agent]\nworkspace = \"/w\"\n",
         false, "groq", true, false, true, "/w"},
        {"unknown provider still ready",
         "[[providers]]\nprovider_type = \"acme-unknown\"\nmodel = \"m\"\n[agent]\nworkspace = "
         "\"/w\"\n",
         false, "acme-unknown", false, false, false, "/w"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write_config(c.text);
        const SetupState s = compute();
        EXPECT_TRUE(s.has_config);
        EXPECT_EQ(s.needs_setup, c.needs_setup);
        EXPECT_EQ(s.provider_type, c.provider_type);
        EXPECT_EQ(s.provider_supported, c.provider_supported);
        EXPECT_EQ(s.password_configured, c.password_configured);
        EXPECT_EQ(s.api_key_configured, c.api_key_configured);
        EXPECT_EQ(s.workspace_path,
                  c.workspace ? std::string(c.workspace) : default_workspace().string());
        // Protection counts as on only when the file says so; a readable file without the key
        // gives false, unlike the no-file default of true.
        EXPECT_EQ(s.password_enabled,
                  std::string(c.text).find("password_enabled = true") != std::string::npos);
        // The start-up verdict agrees with the full one.
        EXPECT_EQ(setup_needed(config_path()), c.needs_setup);
    }
}

TEST_F(SetupStateTest, NoFileNeedsSetupForTheStartUpVerdict) {
    EXPECT_TRUE(setup_needed(config_path()));
}

// The user-dirs file under the settings folder decides the documents folder. $HOME inside it is
// expanded, and without it the workspace goes straight under HOME.
TEST_F(SetupStateTest, DefaultWorkspaceFollowsTheDocumentsFolder) {
    EXPECT_EQ(default_workspace_path(), default_workspace());
    home_.write(".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
    EXPECT_EQ(default_workspace_path(), home_.path() / "Docs" / "VTN Workspace");
    // Read afresh: another settings folder names no documents directory.
    home_.env().set("XDG_CONFIG_HOME", (home_.path() / "other").string());
    EXPECT_EQ(default_workspace_path(), default_workspace());
    // Working out the default path never creates the folder.
    EXPECT_FALSE(std::filesystem::exists(default_workspace()));
}

TEST_F(SetupStateTest, JsonFormHasTheTenKeysInOrder) {
    const ordered_json json = compute().to_json();
    std::vector<std::string> keys;
    for (const auto& item : json.items())
        keys.push_back(item.key());
    // Key order is part of the reply format, as the save test's exact string comparison relies on.
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "needs_setup", "has_config", "config_path", "workspace_path",
                        "provider_type", "provider_supported", "password_enabled",
                        "password_configured", "api_key_configured", "veltrin_found"}));
    EXPECT_TRUE(json["needs_setup"].is_boolean());
    EXPECT_TRUE(json["config_path"].is_string());
}

TEST_F(SetupStateTest, CommandAnswersThroughTheTestToolAndLooksForTheCoreAnewEachCall) {
#ifndef VELTRIN_CORE_STANDIN_PATH
    GTEST_SKIP() << "built without the stand-in agent core";
#endif
    // Documents is named explicitly, so the expected workspace includes that folder.
    home_.write(".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
    const std::string home = home_.path().string();
    // A copy of the tool in a folder of its own extracts its agent core there, which this test
    // may then take away between two calls.
    const std::filesystem::path bin = home_.path() / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(VELTRIN_INVOKE_PATH, bin / "veltrin-invoke");
    // Two state requests with a pause between them, giving the test time to remove the core before
    // the second one.
    home_.write("calls", "get_setup_state\nsleep 1500\nget_setup_state\n");
    const std::string line =
        "'" + (bin / "veltrin-invoke").string() + "' --script '" + home + "/calls' 2>/dev/null";
    // popen runs the script through the shell with stderr discarded. pclose is the deleter, so the
    // pipe is closed and the child waited for when the test ends.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(line.c_str(), "r"), ::pclose);
    ASSERT_TRUE(pipe);
    // Reads one reply line. At end of output or on a read error it returns empty, which makes the
    // comparison fail instead of hanging.
    const auto next_reply = [&pipe] {
        std::array<char, 4096> buffer{};
        const char* got = std::fgets(buffer.data(), buffer.size(), pipe.get());
        return std::string(got == nullptr ? "" : got);
    };

    ordered_json expected = {
        {"needs_setup", true},
        {"has_config", false},
        {"config_path", home + "/.veltrin/config.toml"},
        {"workspace_path", home + "/Documents/VTN Workspace"},
        {"provider_type", "openrouter"},
        {"provider_supported", true},
        {"password_enabled", true},
        {"password_configured", false},
        {"api_key_configured", false},
        {"veltrin_found", true},
    };
    EXPECT_EQ(next_reply(), "ok " + expected.dump() + "\n");
    // The remove must succeed, which shows the copied tool put its core beside itself. It happens
    // while the script is paused.
    ASSERT_TRUE(std::filesystem::remove(bin / "veltrin"));
    expected["veltrin_found"] = false;
    // The second call, after the pause, must look again and find the core gone.
    EXPECT_EQ(next_reply(), "ok " + expected.dump() + "\n");
}

}  // namespace
}  // namespace veltrin
