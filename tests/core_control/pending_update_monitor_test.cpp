// The process monitor's check: in-process for what leaves the launcher running, through
// veltrin-invoke (whose set-up step starts the real monitor) for what ends or hands over.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core_control/pending_update.h"
#include "core_control/support/invoke_session.h"
#include "core_control/support/pending_update_fixtures.h"
#include "host/app_state.h"
#include "support/temp_home.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using testing::InvokeSession;
using testing::pending_update_json;
using testing::RecordingApplication;

// Holds only the level and message of an entry, leaving out the time stamp, so expected lines do
// not depend on the clock.
struct Line {
    std::string level;
    std::string message;
    bool operator==(const Line&) const = default;
};

std::vector<Line> log_lines(AppState& state) {
    std::vector<Line> lines;
    for (const LogEntry& entry : get_logs(state))
        lines.push_back({entry.level, entry.message});
    return lines;
}

// gtest calls this to print a Line readably in failure messages.
void PrintTo(const Line& line, std::ostream* out) {
    *out << line.level << ": " << line.message;
}

// Each test gets its own temporary home. The recording application gets a launcher path and a
// config path under that home and keeps the events it receives.
class MonitorCheck : public ::testing::Test {
  protected:
    fs::path pending_file() const { return home.path() / ".veltrin" / "pending_update.json"; }
    fs::path staged() const { return home.path() / ".veltrin" / "staging" / "v2" / "new"; }

    TempHome home;
    RecordingApplication app{home.path() / "app" / "veltrin",
                             home.path() / ".veltrin" / "config.toml"};
};

// Two ticks must log the same lines twice and leave both the file and the events untouched, so
// nothing about a waiting file is remembered between ticks.
TEST_F(MonitorCheck, SaysOnEveryTickWhyTheFileWaits) {
    struct Case {
        const char* name;
        bool armed;
        std::vector<Line> per_tick;
    };
    const std::string found = "Pending update file found: " + pending_file().string();
    for (const Case& c : {
             Case{"not armed", false, {{"info", found}}},
             Case{"unreadable",
                  true,
                  {{"info", found},
                   {"error", "Failed to read pending update file: Is a directory (os error 21)"}}},
         }) {
        SCOPED_TRACE(c.name);
        // A fresh application per case keeps one case's log out of the other case's expectations.
        RecordingApplication local{app.state().veltrin_path, app.state().config_path};
        // Clears whatever the earlier case left at the path, whether file or folder.
        fs::remove_all(pending_file());
        if (c.armed) {
            // A folder at the file's path makes the read fail with EISDIR, the "Is a directory (os
            // error 21)" message expected above.
            fs::create_directories(pending_file());
        } else {
            write_file(staged(), "new");
            // Writes a valid file for a staged binary swap with false as the last argument. The
            // expected log for it shows only the "found" line and no attempt to apply.
            write_file(pending_file(), pending_update_json("v2", staged(), "binary_swap", false));
        }

        check_and_apply_pending_update(local);
        check_and_apply_pending_update(local);

        std::vector<Line> expected = c.per_tick;
        expected.insert(expected.end(), c.per_tick.begin(), c.per_tick.end());
        EXPECT_EQ(log_lines(local.state()), expected);
        EXPECT_TRUE(fs::exists(pending_file()));
        EXPECT_TRUE(local.events().empty());
    }
}

TEST_F(MonitorCheck, DropsAFileItCannotUse) {
    const std::string found = "Pending update file found: " + pending_file().string();
    // Unparsable.
    write_file(pending_file(), R"({"tag":"v2","staged_path":"/s"})");
    // After the parse error the file is removed, so the second tick finds nothing and logs
    // nothing; only two lines are expected.
    check_and_apply_pending_update(app);
    check_and_apply_pending_update(app);
    EXPECT_EQ(log_lines(app.state()),
              (std::vector<Line>{{"info", found},
                                 {"error",
                                  "Failed to parse pending update file: missing field "
                                  "`created_at` at line 1 column 31"}}));
    EXPECT_FALSE(fs::exists(pending_file()));

    // Naming a staged file that is not there.
    RecordingApplication local{app.state().veltrin_path, app.state().config_path};
    // staged() is never written in this test, so the file this names is absent.
    write_file(pending_file(), pending_update_json("v2.1", staged()));
    check_and_apply_pending_update(local);
    check_and_apply_pending_update(local);
    EXPECT_EQ(log_lines(local.state()),
              (std::vector<Line>{
                  {"info", found},
                  {"info", "Pending update: tag=v2.1, path=" + staged().string()},
                  {"error", "Staged update missing: " + staged().string()},
              }));
    EXPECT_FALSE(fs::exists(pending_file()));
    // Dropping the file sends no event to the application.
    EXPECT_TRUE(local.events().empty());
}

// The monitor under a running agent core, in a veltrin-invoke of its own folder.
class MonitorHandOver : public ::testing::Test {
  protected:
    // Each test is skipped when no agent core path is available. Otherwise the config is written
    // ready before the test runs its script.
    void SetUp() override {
        if (!testing::core_standin_path())
            GTEST_SKIP() << "built without the stand-in agent core";
        testing::write_ready_config(session.config_path());
    }

    fs::path pending_file() const { return session.home() / ".veltrin" / "pending_update.json"; }

    // Starts the agent core and answers its pid once it runs.
    pid_t start_core(const std::string& script) {
        // The first "ok " reply answers start_veltrin, with the status JSON after its
        // three-character prefix.
        session.run(script, "sleep 60000");
        const auto started = session.wait_for_prefix("ok ");
        EXPECT_TRUE(started) << session.error_text();
        if (!started)
            return 0;
        const auto status = nlohmann::json::parse(started->substr(3));
        EXPECT_TRUE(status["running"].get<bool>());
        return status["pid"].get<pid_t>();
    }

    InvokeSession session;
};

TEST_F(MonitorHandOver, EndsTheAgentCoreThenHandsOverAndExits) {
    // The session ending soon after the pending file is written shows the monitor's tick ended the
    // launcher, not the script's end.
    const pid_t core = start_core("start_veltrin\nsleep 30000\n");
    ASSERT_NE(core, 0);
    const fs::path staged_folder = session.home() / ".veltrin" / "staging" / "v2.1";
    const fs::path marker = session.home() / "started";
    const std::string new_launcher =
        testing::write_staged_launcher(staged_folder / "veltrin-launcher", marker);
    const fs::path invoke = session.app_dir() / "veltrin-invoke";
    write_file(pending_file(), pending_update_json("v2.1", staged_folder / "veltrin-launcher"));

    // The next tick, long before the script's end.
    const auto start = std::chrono::steady_clock::now();
    const auto lines = session.finish();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(session.exit_code(), 0) << session.error_text();
    EXPECT_FALSE(testing::process_exists(core));
    // The agent core was ended through the launcher's clean-up, which says nothing to the page.
    for (const std::string& line : lines)
        EXPECT_FALSE(line.starts_with("event veltrin-status-changed {\"running\":false")) << line;

    // veltrin-invoke keeps its standard output for replies and sends this log to its errors.
    const std::string updater = (session.app_dir() / "veltrin-updater").string();
    std::vector<std::string> handover;
    std::istringstream errors(session.error_text());
    for (std::string line; std::getline(errors, line);) {
        // 19 is the length of " veltrin_launcher: ", so message keeps only the text after the
        // logger's prefix.
        if (const size_t at = line.find(" veltrin_launcher: "); at != std::string::npos) {
            const std::string message = line.substr(at + 19);
            // These start-up lines are left out, leaving only the hand-over messages, in order.
            if (message != "Starting process monitor thread" &&
                !message.starts_with("Extracted bundled veltrin core to "))
                handover.push_back(message);
        }
    }
    EXPECT_EQ(handover, (std::vector<std::string>{
                            "Extracted bundled updater to " + updater,
                            "Using embedded updater: " + updater,
                            "Updater spawned successfully, exiting launcher for update",
                        }));
    EXPECT_FALSE(fs::exists(pending_file()));

    // The staged launcher writes the path it was started from into the marker, which must be the
    // invoke path it was swapped into.
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(marker); })) << session.error_text();
    EXPECT_TRUE(testing::eventually([&] { return testing::read_file(marker) == invoke.string(); }));
    // invoke now holds the new launcher's bytes, and the staging folder is removed after the
    // hand-over.
    EXPECT_EQ(testing::read_file(invoke), new_launcher);
    EXPECT_TRUE(testing::eventually([&] { return !fs::exists(staged_folder); }));
}

TEST_F(MonitorHandOver, EndsTheAgentCoreForAnInstallerAndGoesOn) {
    // Replies come in order: start_veltrin's, then get_status after the sleep, then get_logs.
    const pid_t core = start_core("start_veltrin\nsleep 5000\nget_status\nget_logs\n");
    ASSERT_NE(core, 0);
    const fs::path staged = session.home() / ".veltrin" / "staging" / "v4" / "veltrin.pkg";
    write_file(staged, "package");
    write_file(pending_file(), pending_update_json("v4", staged, "installer"));

    const auto status = session.wait_for_prefix("ok ");
    ASSERT_TRUE(status) << session.error_text();
    // For an installer the core is ended, but the launcher keeps running and answers the next
    // commands.
    EXPECT_EQ(nlohmann::json::parse(status->substr(3))["running"], false);
    EXPECT_FALSE(testing::process_exists(core));
    const auto logs = session.wait_for_prefix("ok ");
    ASSERT_TRUE(logs);
    std::vector<std::string> messages;
    for (const auto& entry : nlohmann::json::parse(logs->substr(3)))
        messages.push_back(entry["message"]);
    // Only the last three messages are compared: the monitor's lines at the end of the log.
    const std::vector<std::string> tail(messages.end() - 3, messages.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "Pending update file found: " + pending_file().string(),
                        "Pending update: tag=v4, path=" + staged.string(),
                        "Applying update v4...",
                    }));

    session.finish();
    EXPECT_EQ(session.exit_code(), 0);
    EXPECT_FALSE(fs::exists(pending_file()));
    // The package stays in staging, and no updater is extracted for an installer.
    EXPECT_TRUE(fs::exists(staged));
    EXPECT_FALSE(fs::exists(session.app_dir() / "veltrin-updater"));
}

// Where the launcher goes on without the core it ended (an updater it cannot write, or an
// installer, for which none runs), the page and the tray hear that the core is gone, after they
// heard of its start.
TEST_F(MonitorHandOver, TellsThePageAndTheTrayWhenItGoesOnWithoutTheCore) {
    struct Case {
        const char* name;
        const char* kind;
        bool updater_unwritable;
    };
    for (const Case& c : {Case{"a hand-over with no updater", "binary_swap", true},
                          Case{"an installer", "installer", false}}) {
        SCOPED_TRACE(c.name);
        testing::InvokeSession local;
        testing::write_ready_config(local.config_path());
        // A folder where the updater would be written.
        if (c.updater_unwritable)
            fs::create_directories(local.app_dir() / "veltrin-updater");
        local.run("start_veltrin\nsleep 60000\n", "sleep 60000");
        pid_t core = 0;
        std::vector<std::string> news;
        // The first news also fills in the core's pid. The start must be heard as "event running"
        // then "tray stop" before the pending file is written, so later news can be told apart
        // from it.
        for (int i = 0; i < 2; ++i)
            news.push_back(local.wait_for_core_news(&core).value_or("nothing"));
        ASSERT_EQ(news, (std::vector<std::string>{"event running", "tray stop"}))
            << local.error_text();
        const fs::path staged = local.home() / ".veltrin" / "staging" / "v5" / "veltrin-launcher";
        write_file(staged, "new");
        const fs::path pending = local.home() / ".veltrin" / "pending_update.json";
        write_file(pending, pending_update_json("v5", staged, c.kind));

        news.clear();
        while (news.size() < 2) {
            const auto next = local.wait_for_core_news();
            // A wait that brings nothing ends the collecting early, and the comparison below then
            // shows what was missing.
            if (!next)
                break;
            news.push_back(*next);
        }
        EXPECT_EQ(news, (std::vector<std::string>{"event stopped", "tray start"}))
            << local.error_text();
        EXPECT_FALSE(testing::process_exists(core));
        EXPECT_FALSE(fs::exists(pending));
        // In the first case the folder remains, and in the second nothing exists; either way no
        // updater file was written.
        EXPECT_FALSE(fs::is_regular_file(local.app_dir() / "veltrin-updater"));
    }
}

}  // namespace
}  // namespace veltrin
