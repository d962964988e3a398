#include <crypt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "setup_config/support/writer_fixture.h"

namespace veltrin {
namespace {

using ConfigFileTest = test_support::WriterTest;

// Whether `text` follows `pattern`, where "9" stands for any ASCII digit.
bool follows(std::string_view text, std::string_view pattern) {
    if (text.size() != pattern.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (pattern[i] == '9' ? !digit : text[i] != pattern[i])
            return false;
    }
    return true;
}

// The time of the save: RFC 3339 in UTC, written "+00:00", with 0, 3, 6 or 9 fraction digits.
bool is_save_time(std::string_view text) {
    for (const char* fraction : {"", ".999", ".999999", ".999999999"}) {
        if (follows(text, std::string("9999-99-99T99:99:99") + fraction + "+00:00"))
            return true;
    }
    return false;
}

// Each quoted save time in `text` shown as "<now>".
std::string without_save_times(std::string text) {
    for (const char* key : {"created_at = \"", "last_used = \""}) {
        const size_t start = text.find(key);
        if (start == std::string::npos)
            continue;
        const size_t value = start + std::string_view(key).size();
        const size_t end = text.find('"', value);
        if (is_save_time(std::string_view(text).substr(value, end - value)))
            text.replace(value, end - value, "<now>");
    }
    return text;
}

mode_t permission_bits(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::vector<std::filesystem::path> kept_copies(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> copies;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("config.toml.bak-"))
            copies.push_back(entry.path());
    }
    return copies;
}

TEST_F(ConfigFileTest, FirstSaveWritesTheFileForm) {
    SetupConfigPayload p = payload();
    p.discord_enabled = true;
    p.discord_token = "discord-token";
    p.discord_allowed_users = "7";
    save(p);

    EXPECT_EQ(without_save_times(read_config()), R"toml(default_model = "anthropic/claude-sonnet-4"
default_provider = "openrouter"

[agent]
active_workspace = "default"
workspace = ")toml" + workspace().string() +
                                                     R"toml("

[[agent.workspaces]]
created_at = "<now>"
description = "Default working directory"
id = "default"
last_used = "<now>"
name = "Default Workspace"
path = ")toml" + workspace().string() +
                                                     R"toml("
permission = "read_write"

[discord]
allowed_users = [7]
enabled = true
token = "discord-token"

[[providers]]
api_key = "sk-or-test"
base_url = "https://openrouter.ai/api/v1"
model = "anthropic/claude-sonnet-4"
provider_type = "openrouter"

[server]
bind = "127.0.0.1"
password = ""
password_enabled = false
port = 8765

[voice]
enabled = false
language = "en"
stt_provider = "browser"
tts_provider = "browser"
whisper_model = "base"
)toml");
    EXPECT_EQ(permission_bits(config_path()), 0600u);
    EXPECT_TRUE(std::filesystem::is_directory(workspace()));
}

TEST_F(ConfigFileTest, PasswordIsHashedWithoutItsSurroundingBlanks) {
    SetupConfigPayload p = payload();
    p.password_enabled = true;
    p.password = "  correct horse \n";
    const SetupState state = save(p);
    EXPECT_TRUE(state.password_configured);

    const std::string hash = saved().at_path("server.password").value_exact<std::string>().value();
    ASSERT_EQ(hash.size(), 60u) << hash;
    EXPECT_TRUE(hash.starts_with("$2b$12$")) << hash;
    auto work = std::make_unique<crypt_data>();
    EXPECT_STREQ(crypt_rn("correct horse", hash.c_str(), work.get(), sizeof(crypt_data)),
                 hash.c_str());
    EXPECT_TRUE(saved().at_path("server.password_enabled").value_exact<bool>().value());

    // Switching protection off replaces the older hash with empty text.
    p.password_enabled = false;
    save(p);
    EXPECT_EQ(saved().at_path("server.password").value_exact<std::string>(), "");
}

TEST_F(ConfigFileTest, FailuresLeaveTheFileByteIdentical) {
    const std::string old = "# hand-written\ndefault_provider = \"openai\"\n";
    write_config(old);
    home_.write("a-file", "x");
    struct Case {
        const char* label;
        std::function<void(SetupConfigPayload&)> change;
        std::string error;
    };
    const Case cases[] = {
        {"workspace names a file",
         [&](SetupConfigPayload& p) { p.workspace_path = (home_.path() / "a-file").string(); },
         "Failed to create workspace folder: File exists (os error 17)"},
        {"workspace through a file",
         [&](SetupConfigPayload& p) {
             p.workspace_path = (home_.path() / "a-file" / "below").string();
         },
         "Failed to create workspace folder: Not a directory (os error 20)"},
        {"workspace holding a NUL byte",
         [&](SetupConfigPayload& p) {
             p.workspace_path = (home_.path() / std::string("cut\0here", 8)).string();
         },
         "Failed to create workspace folder: Invalid argument (os error 22)"},
        {"password holding a NUL character",
         [](SetupConfigPayload& p) {
             p.password_enabled = true;
             p.password = std::string("pass\0word", 9);
         },
         "Failed to hash password: the password contains a NUL character"},
        {"text that TOML cannot hold",
         [](SetupConfigPayload& p) {
             p.discord_enabled = true;
             p.discord_token = "\xff";
         },
         "Failed to serialize config: a string is not valid UTF-8"},
    };
    for (const Case& c : cases) {
        SetupConfigPayload p = payload();
        c.change(p);
        EXPECT_EQ(save_error(p), c.error) << c.label;
        EXPECT_EQ(read_config(), old) << c.label;
    }
    EXPECT_FALSE(std::filesystem::exists(home_.path() / "cut"));
    EXPECT_TRUE(kept_copies(config_path().parent_path()).empty());
    EXPECT_TRUE(get_logs(state_).empty());
}

TEST_F(ConfigFileTest, ConfigFolderThatCannotBeMade) {
    home_.write(".veltrin", "a file where the folder should be");
    EXPECT_EQ(save_error(payload()), "Failed to create config folder: File exists (os error 17)");
    EXPECT_EQ(test_support::read_file(home_.path() / ".veltrin"),
              "a file where the folder should be");
}

// The page shows the answer alone, so it names the file.
TEST_F(ConfigFileTest, FileThatCannotBeReadIsLeftAlone) {
    std::filesystem::create_directories(config_path() / "inside");
    EXPECT_EQ(save_error(payload()), "Failed to save config: " + config_path().string() +
                                         ": Is a directory (os error 21)");
    EXPECT_TRUE(std::filesystem::is_directory(config_path() / "inside"));
    EXPECT_TRUE(kept_copies(config_path().parent_path()).empty());
}

// A link to a file in a folder that is not there reads as no file yet, and its target cannot be
// written.
TEST_F(ConfigFileTest, FileThatCannotBeWrittenIsNamed) {
    std::filesystem::create_directories(config_path().parent_path());
    std::filesystem::create_symlink(home_.path() / "gone" / "config.toml", config_path());
    EXPECT_EQ(save_error(payload()), "Failed to save config: " + config_path().string() +
                                         ": No such file or directory (os error 2)");
    EXPECT_FALSE(std::filesystem::exists(home_.path() / "gone"));
}

TEST_F(ConfigFileTest, UnparsableFileIsKeptAsideFirst) {
    for (const std::string& old :
         {std::string("[server\nport = 1\n"), std::string("k = \"\xff\"\n")}) {
        std::filesystem::remove_all(config_path().parent_path());
        write_config(old);
        save(payload());
        const auto copies = kept_copies(config_path().parent_path());
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_TRUE(follows(copies[0].filename().string(), "config.toml.bak-99999999T999999Z"))
            << copies[0];
        EXPECT_EQ(test_support::read_file(copies[0]), old);
        EXPECT_EQ(permission_bits(copies[0]), 0600u);
        EXPECT_EQ(saved().at_path("default_provider").value_exact<std::string>(), "openrouter");
    }
}

// The paths of the values in `table`, tables followed down; an array counts as one value.
void collect_value_paths(const toml::table& table, const std::string& prefix,
                         std::vector<std::string>& paths) {
    for (const auto& [key, node] : table) {
        const std::string path = prefix + std::string(key.str());
        paths.push_back(path);
        if (const toml::table* child = node.as_table())
            collect_value_paths(*child, path + ".", paths);
    }
}

// `table` with the value at `path` replaced by one of another type.
toml::table with_other_type_at(toml::table table, std::string_view path) {
    toml::table* parent = &table;
    for (size_t dot = path.find('.'); dot != std::string_view::npos; dot = path.find('.')) {
        parent = parent->get_as<toml::table>(path.substr(0, dot));
        path.remove_prefix(dot + 1);
    }
    const toml::node& old = *parent->get(path);
    if (old.is_table() || old.is_array())
        parent->insert_or_assign(path, "a value the save replaces");
    else
        parent->insert_or_assign(path, toml::table{{"kept", "a table the save replaces"}});
    return table;
}

std::string toml_text(const toml::table& table) {
    std::ostringstream out;
    out << table;
    return out.str() + "\n";
}

// Whatever key the save writes (taken from what it wrote, so a key it comes to write is covered
// too), a file holding a value of another type there is copied aside before the value is lost.
TEST_F(ConfigFileTest, ValuesTheSaveReplacesByAnotherTypeAreKeptAsideFirst) {
    SetupConfigPayload p = payload();
    p.password_enabled = true;
    p.password = "secret";
    p.stt_mode = "local";
    p.stt_whisper_model = "small";
    p.tts_mode = "local";
    p.tts_piper_language = "de";
    p.tts_piper_voice = "de_DE-thorsten-medium";
    p.discord_enabled = true;
    p.discord_token = "discord-token";
    p.discord_allowed_users = "7";
    save(p);
    const toml::table written = saved();
    std::vector<std::string> paths;
    collect_value_paths(written, "", paths);
    for (const char* expected : {"discord", "discord.token", "voice.piper_voice", "server.port",
                                 "agent.workspaces", "providers", "default_model"}) {
        EXPECT_NE(std::find(paths.begin(), paths.end(), expected), paths.end()) << expected;
    }

    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const std::string old = toml_text(with_other_type_at(written, path));
        std::filesystem::remove_all(config_path().parent_path());
        write_config(old);
        save(p);
        const auto copies = kept_copies(config_path().parent_path());
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(test_support::read_file(copies[0]), old);
        EXPECT_EQ(permission_bits(copies[0]), 0600u);
        EXPECT_EQ(saved().at_path(path).type(), written.at_path(path).type());
    }

    // Values of the types the save writes are only changed: no copy.
    struct Case {
        std::string old;
        bool sets_discord;
    };
    const Case unchanged_types[] = {
        {toml_text(written), true},
        {"[agent]\nworkspace = \"/old\"\n[[providers]]\nprovider_type = \"openai\"\n", false},
        // Discord's settings are only touched by a save that sets them.
        {"discord = \"later\"\n", false},
    };
    for (const Case& c : unchanged_types) {
        SCOPED_TRACE(c.old);
        std::filesystem::remove_all(config_path().parent_path());
        write_config(c.old);
        SetupConfigPayload without_discord = p;
        without_discord.discord_enabled = c.sets_discord;
        save(without_discord);
        EXPECT_TRUE(kept_copies(config_path().parent_path()).empty());
    }
    EXPECT_EQ(saved().at_path("discord").value_exact<std::string>(), "later");
}

// The chosen provider's entry and the default workspace entry are replaced whole; one that held a
// key the new entry lacks, or a value of another type under one of its keys, is copied aside
// first.
TEST_F(ConfigFileTest, EntriesReplacedByOnesThatDropSomethingAreKeptAsideFirst) {
    const std::string provider = "[[providers]]\nprovider_type = \"openrouter\"\n";
    const std::string workspace_entry = "[agent]\n[[agent.workspaces]]\nid = \"default\"\n";
    struct Case {
        std::string old;
        std::string gone;  // a path the saved file no longer has
    };
    const Case cases[] = {
        {provider + "extra = [1, 2]\n", "providers[0].extra"},
        {provider + "[providers.model]\nname = \"m\"\n", "providers[0].model.name"},
        {provider + "auth_type = \"oauth\"\noauth_scopes = [\"openid\"]\n",
         "providers[0].auth_type"},
        {workspace_entry + "color = \"blue\"\n", "agent.workspaces[0].color"},
        {workspace_entry + "name = [\"a\", \"b\"]\n", "agent.workspaces[0].name[1]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.old);
        std::filesystem::remove_all(config_path().parent_path());
        write_config(c.old);
        ASSERT_TRUE(toml::parse(c.old).at_path(c.gone));
        save(payload());
        const auto copies = kept_copies(config_path().parent_path());
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(test_support::read_file(copies[0]), c.old);
        EXPECT_EQ(permission_bits(copies[0]), 0600u);
        EXPECT_FALSE(saved().at_path(c.gone));
    }

    // An entry of another provider stays as it is, and one with fewer keys is only filled in.
    for (const std::string& old :
         {std::string("[[providers]]\nprovider_type = \"openai\"\nextra = 1\n"),
          provider + "api_key = \"sk-old\"\n", workspace_entry}) {
        SCOPED_TRACE(old);
        std::filesystem::remove_all(config_path().parent_path());
        write_config(old);
        save(payload());
        EXPECT_TRUE(kept_copies(config_path().parent_path()).empty());
    }
}

TEST_F(ConfigFileTest, ModeBecomesOwnerOnlyAndALinkStays) {
    write_config("top = 1\n");
    ::chmod(config_path().c_str(), 0644);
    save(payload());
    EXPECT_EQ(permission_bits(config_path()), 0600u);

    const std::filesystem::path target = home_.path() / "dotfiles" / "veltrin.toml";
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::rename(config_path(), target);
    std::filesystem::create_symlink(target, config_path());
    save(payload());
    EXPECT_TRUE(std::filesystem::is_symlink(config_path()));
    EXPECT_EQ(toml::parse(test_support::read_file(target))["top"].value_exact<int64_t>(), 1);
    EXPECT_EQ(permission_bits(target), 0600u);
}

}  // namespace
}  // namespace veltrin
