/*
 * Runs the save_setup_config and browse_workspace_folder commands through the veltrin-invoke
 * program, each test in a fresh temporary HOME whose PATH holds only a bin folder that the test
 * fills with fake programs. save_args builds the page's payload with its keys in a fixed order,
 * and invoke passes the command name and that argument string and returns only standard output.
 * Replies are single lines starting with "ok " or "err ", and a successful save is preceded by an
 * "event setup-state-changed" line that carries the same state. The tests check the reply text,
 * the saved file's mode and tables, and what a failed save leaves on disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "common/json_format.h"
#include "setup_config/support/writer_fixture.h"
#include "support/fake_program.h"
#include "support/programs.h"
#include "support/scoped_env.h"
#include "support/small_disk.h"
#include "support/temp_home.h"

namespace veltrin {
namespace {

// The page's commands as veltrin-invoke runs them, in a temporary HOME.
class SaveCommandsTest : public ::testing::Test {
  protected:
    // The session bus address names a path under the temporary HOME, and PATH holds only the bin
    // folder, so any program the command looks up by name is found only if a test has placed it
    // there.
    SaveCommandsTest() {
        home_.env().set("DBUS_SESSION_BUS_ADDRESS",
                        "unix:path=" + (home_.path() / "no-bus").string());
        home_.env().set("PATH", programs().string());
        // Created empty: FakeProgram writes its scripts here, and a test that adds none sees the
        // commands find no picker at all.
        std::filesystem::create_directories(programs());
    }

    std::filesystem::path programs() const { return home_.path() / "bin"; }
    std::filesystem::path config_path() const { return home_.path() / ".veltrin" / "config.toml"; }

    // An empty args is left out of argv rather than passed as an empty string. Only stdout is
    // kept, so anything on stderr never reaches the comparisons.
    std::string invoke(const std::string& command, const std::string& args = "") const {
        std::vector<std::string> argv = {VELTRIN_INVOKE_PATH, command};
        if (!args.empty())
            argv.push_back(args);
        return testing::run_program(argv).out;
    }

    // provider is sent exactly as given, which lets a test pass padded, mixed-case text. The
    // result is the whole args object, {"payload":{...}}, serialized by dump.
    std::string save_args(const std::string& provider, const std::string& workspace) const {
        ordered_json payload = {{"provider_type", provider},   {"model", ""},
                                {"auth_mode", "api_key"},      {"api_key", "sk-or-test"},
                                {"workspace_path", workspace}, {"password_enabled", true},
                                {"password", "secret"},        {"stt_mode", "browser"},
                                {"stt_whisper_model", ""},     {"tts_mode", "browser"},
                                {"tts_piper_language", ""},    {"tts_piper_voice", ""},
                                {"discord_enabled", false},    {"discord_token", ""},
                                {"discord_allowed_users", ""}};
        return dump(ordered_json{{"payload", payload}});
    }

    test_support::TempHome home_;
};

TEST_F(SaveCommandsTest, SaveAnnouncesTheNewStateOnceAndReturnsIt) {
    const std::string workspace = (home_.path() / "Work Space").string();
    const std::string out = invoke("save_setup_config", save_args(" OpenRouter ", workspace));

    // The output must be two lines: the event first, then the reply. The event carries the state
    // without a trailing newline, so appending one makes it equal to the reply after its "ok "
    // prefix.
    const size_t line_end = out.find('\n');
    ASSERT_NE(line_end, std::string::npos) << out;
    const std::string event = out.substr(0, line_end);
    const std::string reply = out.substr(line_end + 1);
    const std::string prefix = "event setup-state-changed ";
    ASSERT_TRUE(event.starts_with(prefix)) << out;
    ASSERT_TRUE(reply.starts_with("ok ")) << out;
    EXPECT_EQ(event.substr(prefix.size()) + "\n", reply.substr(3));
    // veltrin-invoke writes the embedded agent core beside itself, so the core is found.
    EXPECT_EQ(reply, "ok " +
                         dump(ordered_json{{"needs_setup", false},
                                           {"has_config", true},
                                           {"config_path", config_path().string()},
                                           {"workspace_path", workspace},
                                           {"provider_type", "openrouter"},
                                           {"provider_supported", true},
                                           {"password_enabled", true},
                                           {"password_configured", true},
                                           {"api_key_configured", true},
                                           {"veltrin_found", true}}) +
                         "\n");

    struct stat info {};
    ASSERT_EQ(::stat(config_path().c_str(), &info), 0);
    // 07777 masks off the file-type bits, leaving only the permissions, which must be read and
    // write for the owner alone.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    const toml::table doc = toml::parse(test_support::read_file(config_path()));
    EXPECT_EQ(doc.size(), 6u);  // no discord table
    // The one provider chosen on the page is saved as a single-entry providers array.
    EXPECT_EQ(doc["providers"].as_array()->size(), 1u);
    // The save also creates the workspace folder, space in its name included.
    EXPECT_TRUE(std::filesystem::is_directory(workspace));
}

// Each refusal is compared against the whole output, so no event line can come before the err
// line. The last two show the payload wrapper's messages: a missing inner field, then a missing
// payload key.
TEST_F(SaveCommandsTest, RefusedSaveSendsNoEventAndWritesNothing) {
    EXPECT_EQ(invoke("save_setup_config", save_args("acme", "")),
              "err Unsupported provider selected\n");
    EXPECT_EQ(invoke("save_setup_config", R"({"payload":{"model":""}})"),
              "err invalid args `payload` for command `save_setup_config`: missing field "
              "`provider_type`\n");
    EXPECT_EQ(invoke("save_setup_config", "{}"),
              "err invalid args `payload` for command `save_setup_config`: command "
              "save_setup_config missing required key payload\n");
    // Not even the .veltrin folder exists afterwards, so a refused save creates no directories.
    EXPECT_FALSE(std::filesystem::exists(config_path().parent_path()));
}

TEST_F(SaveCommandsTest, ASaveTheDiskCannotTakeLeavesTheFileAndNoNewCopyOfIt) {
    // The configuration folder on a disk with room for one more copy of the file: the copy of
    // unreadable text kept aside before the file is replaced takes the last of it, and the new
    // file finds none.
    // The disk counts whole pages: one for the older copy, eight for the file and eight for the
    // copy of it.
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    test_support::SmallDisk disk(17 * page);
    // The configuration folder becomes a symlink into the small disk, so every file the save
    // writes there is counted against its space.
    std::filesystem::create_symlink(disk.path(), config_path().parent_path());
    const std::filesystem::path older_copy =
        config_path().parent_path() / "config.toml.bak-20200101T000000Z";
    write_file(older_copy, "kept by an earlier save");
    const std::string head = "[server\n";
    // If the disk reports F free bytes, old is exactly F/2 bytes long: the head, then F/2 minus
    // the head minus one hash marks, then a newline. After old is written, F/2 bytes remain, which
    // is what the assert below checks. The unclosed "[server" header makes the text unreadable as
    // TOML.
    const std::string old = head + std::string(disk.free_bytes() / 2 - head.size() - 1, '#') + "\n";
    write_file(config_path(), old);
    const size_t free_before = disk.free_bytes();
    ASSERT_EQ(free_before, old.size());

    const std::string failed = "err Failed to save config: " + config_path().string() +
                               ": No space left on device (os error 28)\n";
    // The same args are reused, so both attempts ask for exactly the same save.
    const std::string args = save_args("openrouter", (home_.path() / "ws").string());
    // A retry finds the same disk and leaves no more behind.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The message names the config file and passes the system's own error text through.
        EXPECT_EQ(invoke("save_setup_config", args), failed) << attempt;
        EXPECT_EQ(test_support::read_file(config_path()), old) << attempt;
        std::vector<std::string> names;
        // Listed straight from the disk's own folder rather than through the symlink. The sort
        // makes the comparison independent of directory order.
        for (const auto& entry : std::filesystem::directory_iterator(disk.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        // Only the files present before the save remain: no new config file and no new kept-aside
        // copy.
        EXPECT_EQ(names, (std::vector<std::string>{".filler", "config.toml",
                                                   "config.toml.bak-20200101T000000Z"}))
            << attempt;
        // Equal free space shows that the attempt released every page it took.
        EXPECT_EQ(disk.free_bytes(), free_before) << attempt;
    }
    // The older copy survives both failed attempts unchanged.
    EXPECT_EQ(test_support::read_file(older_copy), "kept by an earlier save");
}

TEST_F(SaveCommandsTest, BrowseStartsFromTheSavedWorkspaceWhenSomethingIsThere) {
    // The fake picker prints one chosen folder and exits with 0. It records the arguments it was
    // run with, so each case can check the starting folder passed to it.
    const test_support::FakeProgram zenity(programs(), "zenity", "/chosen/folder\n", 0);
    // The trailing slash is part of the expected --filename value.
    const std::string fallback = (home_.path() / "VTN Workspace").string() + "/";
    struct Case {
        const char* label;
        std::string config;
        std::string start;
    };
    home_.write("a-file", "x");
    // Something existing at the saved path is enough, even a plain file. A saved path that no
    // longer exists falls back to the default workspace under HOME, as does having no file at all.
    const Case cases[] = {
        {"no configuration file", "", fallback},
        {"saved workspace deleted",
         "[agent]\nworkspace = \"" + (home_.path() / "gone").string() + "\"\n", fallback},
        {"saved workspace names a file",
         "[agent]\nworkspace = \"" + (home_.path() / "a-file").string() + "\"\n",
         (home_.path() / "a-file").string() + "/"},
    };
    for (const Case& c : cases) {
        // Each case starts without the previous case's configuration.
        std::filesystem::remove_all(config_path().parent_path());
        if (!c.config.empty())
            home_.write(".veltrin/config.toml", c.config);
        // The picker's output, minus its newline, comes back as a JSON string.
        EXPECT_EQ(invoke("browse_workspace_folder"), "ok \"/chosen/folder\"\n") << c.label;
        EXPECT_EQ(zenity.arguments(), (std::vector<std::string>{"--file-selection", "--directory",
                                                                "--filename=" + c.start}))
            << c.label;
    }
    // Offering the default workspace as the start never creates that folder.
    EXPECT_FALSE(std::filesystem::exists(home_.path() / "VTN Workspace"));
}

TEST_F(SaveCommandsTest, BrowseAnswersNullWhenCancelledOrNoPickerExists) {
    // No zenity exists on PATH yet, so there is no picker, and the answer is null rather than an
    // error.
    EXPECT_EQ(invoke("browse_workspace_folder"), "ok null\n");
    const test_support::FakeProgram zenity(programs(), "zenity", "", 1);
    // A picker that exits with 1 and prints nothing is read as cancelled and also gives null.
    EXPECT_EQ(invoke("browse_workspace_folder"), "ok null\n");
    EXPECT_TRUE(zenity.ran());
}

}  // namespace
}  // namespace veltrin
