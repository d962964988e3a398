// The launcher as a user that permission bits hold back, and as one without a home folder. Tests
// run as root, which neither holds: veltrin-invoke then runs as a user id of its own that the user
// database does not know.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core_control/support/invoke_session.h"
#include "core_control/support/pending_update_fixtures.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using testing::InvokeSession;
using testing::pending_update_json;

// No entry in the user database: no account uses it on a test machine (checked below).
constexpr uid_t kUnknownUser = 54321;

// The user to run veltrin-invoke as: the unknown one when we may switch to it, else ourselves.
uid_t other_user() {
    return ::getuid() == 0 ? kUnknownUser : ::getuid();
}

std::vector<std::string> log_messages(const std::string& reply) {
    std::vector<std::string> messages;
    for (const auto& entry : nlohmann::json::parse(reply.substr(3)))
        messages.push_back(entry["message"]);
    return messages;
}

size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// Keeps the files in `folder` from being deleted by the invoke: the folder stays ours (root) when
// the invoke runs as another user; as ourselves only its mode can.
void keep_files_in(const fs::path& folder) {
    if (other_user() == ::getuid())
        ::chmod(folder.c_str(), 0555);
}

void give_to_other_user(const fs::path& path) {
    ASSERT_EQ(::chown(path.c_str(), other_user(), other_user()), 0) << path;
}

TEST(NoHomeFolder, ConfigurationFallsBackToTheCurrentFolderAndVoiceAndUpdatesAreUnavailable) {
    if (::getuid() != 0 && ::getpwuid(::getuid()) != nullptr)
        GTEST_SKIP() << "needs root (to run as a user the user database does not know) or a user "
                        "without an entry there";
    ASSERT_EQ(::getpwuid(other_user()), nullptr) << "user " << other_user() << " has an entry";
    InvokeSession session;
    session.run_as_user(other_user(), false);
    // What a fall-back to the current folder would wrongly find there.
    const fs::path here = session.work_dir() / ".veltrin";
    write_file(here / "voice" / "whisper", "");
    write_file(here / "voice" / "piper", "");
    write_file(here / "staged", "new");
    write_file(here / "pending_update.json",
               pending_update_json("v9", here / "staged", "installer"));

    // The monitor's first ticks come and go during the sleep.
    session.run(
        "get_status {}\n"
        "check_voice_status {}\n"
        R"(install_voice {"payload": {"install_whisper": false, "whisper_model": "",)"
        R"( "install_piper": false, "piper_voice": ""}})"
        "\nsleep 3500\n"
        "get_logs {}\n");
    const std::vector<std::string> lines = session.finish();
    EXPECT_EQ(session.exit_code(), 0) << session.error_text();
    ASSERT_EQ(lines.size(), 4u) << session.error_text();
    const auto status = nlohmann::json::parse(lines[0].substr(3));
    EXPECT_EQ(status["config_path"], "./.veltrin/config.toml");
    EXPECT_EQ(lines[1], R"(ok {"whisper_installed":false,"piper_installed":false,)"
                        R"("whisper_model":null,"piper_voice":null})");
    EXPECT_EQ(lines[2], "err Could not determine home directory");
    for (const std::string& message : log_messages(lines[3]))
        EXPECT_FALSE(message.starts_with("Pending update")) << message;
    EXPECT_TRUE(fs::exists(here / "pending_update.json"));
}

// The monitor under a pending-update file that it may read but not delete.
TEST(UndeletablePendingUpdate, EveryTickRepeatsTheHandOverAndEndsTheAgentCoreAgain) {
    if (!testing::core_standin_path())
        GTEST_SKIP() << "built without the stand-in agent core";
    InvokeSession session;
    session.run_as_user(other_user(), true);
    const fs::path data = session.home() / ".veltrin";
    testing::write_ready_config(data / "config.toml");
    const fs::path staged = session.home() / "staging" / "veltrin.pkg";
    write_file(staged, "package");
    write_file(data / "pending_update.json", pending_update_json("v4", staged, "installer"));
    keep_files_in(data);

    // The monitor ticks at 1 s and every 2 s after: each start below comes between two ticks.
    session.run(
        "start_veltrin {}\nsleep 2000\nget_status {}\n"
        "start_veltrin {}\nsleep 2000\nget_status {}\n"
        "get_logs {}\n",
        "sleep 60000");
    std::vector<std::string> lines;
    for (std::string& line : session.finish()) {
        if (line.starts_with("ok ") || line.starts_with("err "))
            lines.push_back(std::move(line));
    }
    ::chmod(data.c_str(), 0755);
    EXPECT_EQ(session.exit_code(), 0) << session.error_text();
    ASSERT_EQ(lines.size(), 5u) << session.error_text();
    for (const int started : {0, 2}) {
        ASSERT_TRUE(lines[started].starts_with("ok {\"running\":true")) << lines[started];
        const pid_t core = nlohmann::json::parse(lines[started].substr(3))["pid"].get<pid_t>();
        EXPECT_FALSE(testing::process_exists(core)) << "start " << started;
    }
    for (const int status : {1, 3})
        EXPECT_TRUE(lines[status].starts_with("ok {\"running\":false")) << lines[status];

    const std::vector<std::string> messages = log_messages(lines[4]);
    EXPECT_GE(count_of(messages, "Applying update v4..."), 2u);
    EXPECT_EQ(count_of(messages, "Applying update v4..."),
              count_of(messages, "Pending update: tag=v4, path=" + staged.string()));
    EXPECT_TRUE(fs::exists(data / "pending_update.json"));
}

TEST(UndeletablePendingUpdate, TheHandOverStillGoesOn) {
    InvokeSession session;
    session.run_as_user(other_user(), true);
    const fs::path data = session.home() / ".veltrin";
    const fs::path staged_folder = session.home() / "staging";
    const fs::path marker = session.work_dir() / "started";
    const std::string new_launcher =
        testing::write_staged_launcher(staged_folder / "veltrin-launcher", marker);
    give_to_other_user(staged_folder);
    give_to_other_user(staged_folder / "veltrin-launcher");
    write_file(data / "pending_update.json",
               pending_update_json("v5", staged_folder / "veltrin-launcher"));
    keep_files_in(data);

    // The hand-over ends the invoke before its script does: the reply at the end never comes. The
    // sleep only bounds a hand-over that does not happen.
    session.run("sleep 90000\nget_status {}\n");
    const std::vector<std::string> lines = session.finish();
    ::chmod(data.c_str(), 0755);
    for (const std::string& line : lines)
        EXPECT_FALSE(line.starts_with("ok ")) << "the script ran to its end";
    EXPECT_EQ(session.exit_code(), 0) << session.error_text();
    EXPECT_TRUE(session.error_text().find("Updater spawned successfully") != std::string::npos)
        << session.error_text();
    EXPECT_TRUE(testing::eventually([&] { return fs::exists(marker); })) << session.error_text();
    EXPECT_EQ(testing::read_file(session.app_dir() / "veltrin-invoke"), new_launcher);
    EXPECT_TRUE(fs::exists(data / "pending_update.json"));
}

}  // namespace
}  // namespace veltrin
