// Start, stop, restart and the monitor as the page drives them, through veltrin-invoke with the
// stand-in agent core extracted beside it.

#include "core_control/process_control.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/json_format.h"
#include "core_control/embedded_binaries.h"
#include "core_control/stray_core_cleanup.h"
#include "core_control/support/invoke_session.h"
#include "support/held_thread.h"
#include "support/process_state.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using testing::InvokeSession;
using testing::read_file;
using testing::read_lines;

ordered_json json_after(const std::string& line, const std::string& prefix) {
    return ordered_json::parse(line.substr(prefix.size()));
}

// The command line of a started process. The start can answer while the kernel is still setting
// up the new program (the spawn resumes the launcher as soon as the child leaves its memory), and
// the command line reads empty until its arguments are in place: so this waits for content, for
// at most 10 s.
std::string command_line_of(uint32_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string text;
    do {
        text = read_file("/proc/" + std::to_string(pid) + "/cmdline");
        if (!text.empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    std::replace(text.begin(), text.end(), '\0', '\n');
    return text;
}

std::vector<std::string> lines_with_prefix(const std::vector<std::string>& lines,
                                           const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        if (line.starts_with(prefix))
            out.push_back(line);
    }
    return out;
}

bool contains_message(const ordered_json& entries, const std::string& message) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const auto& e) { return e["message"] == message; });
}

class AgentCoreControl : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::core_standin_path())
            GTEST_SKIP() << "built without the stand-in agent core";
    }
    InvokeSession session;
};

TEST_F(AgentCoreControl, StartsCapturesRestartsAndStopsTheCore) {
    testing::write_ready_config(session.config_path());
    session.run(
        "start_veltrin\n"
        "sleep 5000\n"
        "get_log_file_tail {\"limit\": 50}\n"
        "restart_veltrin\n"
        "sleep 300\n"
        "stop_veltrin\n"
        "sleep 2600\n"
        "get_logs\n"
        "get_status\n",
        "out Veltrin ready; err Warning: cache is cold; serve");

    // Started with exactly `start --config <path>`, seen while the invoke keeps running.
    const auto started = session.wait_for_prefix("ok ");
    ASSERT_TRUE(started) << session.error_text();
    const ordered_json status = json_after(*started, "ok ");
    ASSERT_TRUE(status["running"]);
    const uint32_t pid = status["pid"];
    EXPECT_EQ(status["veltrin_path"], session.core_path().string());
    EXPECT_EQ(command_line_of(pid), session.core_path().string() + "\nstart\n--config\n" +
                                        session.config_path().string() + "\n");

    // Restarted while running: a new process, and the old one reaped, not even a zombie left.
    ASSERT_TRUE(session.wait_for_prefix("ok "));  // the tail
    const auto restarted_line = session.wait_for_prefix("ok ");
    ASSERT_TRUE(restarted_line);
    const ordered_json restarted = json_after(*restarted_line, "ok ");
    EXPECT_TRUE(restarted["running"]);
    const uint32_t new_pid = restarted["pid"];
    EXPECT_NE(new_pid, pid);
    EXPECT_FALSE(testing::process_exists(static_cast<pid_t>(pid)));

    // Stopped: reaped before the answer.
    const auto stopped = session.wait_for_prefix("ok ");
    ASSERT_TRUE(stopped);
    EXPECT_EQ(json_after(*stopped, "ok ").dump(),
              R"({"running":false,"pid":null,"veltrin_path":")" + session.core_path().string() +
                  R"(","config_path":")" + session.config_path().string() + R"("})");
    EXPECT_FALSE(testing::process_exists(static_cast<pid_t>(new_pid)));

    const auto lines = session.finish();
    EXPECT_EQ(session.exit_code(), 0);
    const auto oks = lines_with_prefix(lines, "ok ");
    ASSERT_EQ(oks.size(), 6u) << session.error_text();

    // The output lines as events, in the file and back through the tail, with one stamp each.
    std::vector<ordered_json> log_events;
    for (const auto& line : lines_with_prefix(lines, "event log-line ")) {
        log_events.push_back(json_after(line, "event log-line "));
    }
    const auto event_for = [&](const std::string& message) {
        return std::find_if(log_events.begin(), log_events.end(),
                            [&](const auto& e) { return e["message"] == message; });
    };
    const auto warning = event_for("Warning: cache is cold");
    const auto ready = event_for("Veltrin ready");
    ASSERT_NE(warning, log_events.end());
    ASSERT_NE(ready, log_events.end());
    EXPECT_EQ((*warning)["level"], "warn");
    EXPECT_EQ((*ready)["level"], "info");
    const auto file = read_lines(session.output_log());
    for (const auto& [event, level] : {std::pair{*warning, "WARN"}, std::pair{*ready, "INFO"}}) {
        const std::string expected = "[" + event["timestamp"].get<std::string>() + "] [" + level +
                                     "] " + event["message"].get<std::string>();
        EXPECT_NE(std::find(file.begin(), file.end(), expected), file.end()) << expected;
    }
    for (const auto& line : file) {
        EXPECT_TRUE(testing::matches_pattern(
            line, R"(\[[0-9]{2}:[0-9]{2}:[0-9]{2}\] \[(INFO|WARN|ERROR)\] .+)"))
            << line;
    }
    const ordered_json tail = json_after(oks[1], "ok ");
    EXPECT_TRUE(std::any_of(tail.begin(), tail.end(), [&](const auto& e) { return e == *warning; }))
        << tail.dump();

    // The control entries in order, and no exit report for the cores the launcher ended itself.
    const ordered_json logs = json_after(oks[4], "ok ");
    std::vector<std::string> messages;
    for (const auto& entry : logs)
        messages.push_back(entry["message"]);
    const std::string starting = "Starting veltrin (release) from " + session.core_path().string();
    const std::string output_log = "Output log: " + session.output_log().string();
    const std::vector<std::string> control = {
        starting,
        "Veltrin started with PID: " + std::to_string(pid),
        output_log,
        "Stopping Veltrin...",
        "Veltrin stopped",
        starting,
        "Veltrin started with PID: " + std::to_string(new_pid),
        output_log,
        "Stopping Veltrin...",
        "Veltrin stopped"};
    std::vector<std::string> control_seen;
    std::copy_if(messages.begin(), messages.end(), std::back_inserter(control_seen),
                 [&](const std::string& m) {
                     return std::find(control.begin(), control.end(), m) != control.end();
                 });
    EXPECT_EQ(control_seen, control);
    for (const auto& message : messages)
        EXPECT_FALSE(message.starts_with("Veltrin exited")) << message;
    EXPECT_FALSE(json_after(oks[5], "ok ")["running"]);

    EXPECT_EQ(lines_with_prefix(lines, "tray "),
              (std::vector<std::string>{"tray stop", "tray start", "tray stop", "tray start"}));
    EXPECT_EQ(lines_with_prefix(lines, "event veltrin-status-changed ").size(), 4u);
}

TEST_F(AgentCoreControl, MonitorReportsACoreThatExitsByItself) {
    testing::write_ready_config(session.config_path());
    session.run("start_veltrin\nsleep 3500\nget_logs\nget_status\n",
                "out going away; sleep 200; exit 7");
    const auto lines = session.finish();
    const auto oks = lines_with_prefix(lines, "ok ");
    ASSERT_EQ(oks.size(), 3u) << session.error_text();
    const ordered_json logs = json_after(oks[1], "ok ");
    const auto exited = std::find_if(logs.begin(), logs.end(), [](const auto& e) {
        return e["message"] == "Veltrin exited with code: 7";
    });
    ASSERT_NE(exited, logs.end()) << logs.dump();
    EXPECT_EQ((*exited)["level"], "warn");
    EXPECT_FALSE(json_after(oks[2], "ok ")["running"]);
    EXPECT_EQ(lines_with_prefix(lines, "event veltrin-status-changed ").size(), 2u);
    // The tray's toggle turns back to a start as the page hears of the exit ("tray stop" is the
    // toggle that stops a running core).
    EXPECT_EQ(lines_with_prefix(lines, "tray "),
              (std::vector<std::string>{"tray stop", "tray start"}));
    // The exit report is the launcher's own entry, not a captured line.
    EXPECT_EQ(read_file(session.output_log()).find("exited"), std::string::npos);
}

// The children of `pid`'s main thread named `name`.
std::vector<pid_t> children_named(pid_t pid, const std::string& name) {
    std::vector<pid_t> found;
    std::istringstream children(
        read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    for (pid_t child = 0; children >> child;) {
        std::string comm = read_file("/proc/" + std::to_string(child) + "/comm");
        if (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        if (comm == name)
            found.push_back(child);
    }
    return found;
}

// A core that has ended before its start is through: the monitor looks at it while the start's
// thread is held just after the start's spawn (at the first thread it then makes), and it ends
// up reported as ended, to the tray and the page alike, however the two interleaved.
TEST_F(AgentCoreControl, TheTrayAndThePageEndWithTheEndOfACoreThatEndedDuringItsStart) {
    testing::write_ready_config(session.config_path());
    session.run("sleep 2000\nstart_veltrin\nsleep 30000\n", "exit 0");
    const pid_t invoke = session.pid();
    // Its start spawns the core with clone, then starts the core's output readers with clone3.
    testing::HeldThread start(invoke, SYS_clone3, SYS_clone);
    ASSERT_TRUE(start.held()) << session.error_text();

    std::vector<pid_t> cores;
    for (int look = 0; look < 2000 && cores.empty(); ++look) {
        cores = children_named(invoke, "veltrin");
        if (cores.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(cores.size(), 1u);
    ASSERT_TRUE(testing::stops_running_within(cores[0], std::chrono::seconds(20)));

    // One whole tick of the monitor after the core's end: held where its pause ends, then again
    // where the next one does.
    pid_t monitor = 0;
    for (int look = 0; look < 2000 && monitor == 0; ++look) {
        monitor = testing::thread_blocked_in(
            invoke, "veltrin-monitor",
            [](const testing::BlockedCall& call) { return call.number == SYS_clock_nanosleep; });
        if (monitor == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(monitor, 0);
    for (int pause = 0; pause < 2; ++pause) {
        testing::HeldThread tick(monitor, SYS_clock_nanosleep);
        ASSERT_TRUE(tick.held());
    }
    start.let_go();

    ASSERT_TRUE(session.wait_for_prefix("ok ")) << session.error_text();
    // After the start's answer, both hear that the core is not running.
    const std::string status_event = "event veltrin-status-changed ";
    std::optional<std::string> tray;
    std::optional<std::string> event;
    while (!tray || !event) {
        const auto line = session.wait_for([&](const std::string& l) {
            return l.starts_with("tray ") || l.starts_with(status_event);
        });
        if (!line)
            break;
        (line->starts_with("tray ") ? tray : event) = *line;
    }
    EXPECT_EQ(tray, "tray start");
    ASSERT_TRUE(event);
    EXPECT_FALSE(json_after(*event, status_event)["running"]);
}

// A start tells the page and the tray that its core runs under the lock that a monitor tick
// takes to look at the core. A tick forced into the very moment of either word, with the core
// already ended, therefore waits for the start's word and reports the end after it, so both end
// at "Start Veltrin".
TEST_F(AgentCoreControl, AMonitorTickAtTheStartsWordReportsTheEndAfterIt) {
    testing::write_ready_config(session.config_path());
    session.run("start_veltrin\nsleep 30000\n", "exit 0", {"--tick-at-start-news"});
    std::vector<std::string> news;
    for (int i = 0; i < 4; ++i)
        news.push_back(session.wait_for_core_news().value_or("nothing"));
    EXPECT_EQ(news, (std::vector<std::string>{"event running", "tray stop", "event stopped",
                                              "tray start"}))
        << session.error_text();
}

// Where the output log cannot be written (a folder in its place), the list says so once, with the
// system's reason, after the line that names the file: the core's lines the file then loses are
// not reported again.
TEST_F(AgentCoreControl, SaysOnceThatTheOutputLogCannotBeWrittenAndWhy) {
    testing::write_ready_config(session.config_path());
    fs::create_directories(session.output_log());
    session.run("start_veltrin\nuntil get_logs => hello\n", "out hello; serve");
    const auto oks = lines_with_prefix(session.finish(), "ok ");
    ASSERT_EQ(oks.size(), 2u) << session.error_text();
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& e : json_after(oks[1], "ok "))
        entries.emplace_back(e["level"], e["message"]);
    const auto named = std::find(entries.begin(), entries.end(),
                                 std::pair<std::string, std::string>(
                                     "info", "Output log: " + session.output_log().string()));
    ASSERT_NE(named, entries.end());
    ASSERT_NE(named + 1, entries.end());
    EXPECT_EQ(named[1], (std::pair<std::string, std::string>(
                            "warn",
                            "The output log cannot be written, so the core's output is shown "
                            "here only: Is a directory (os error 21)")));
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const auto& e) {
                                return e.second.find("cannot be written") != std::string::npos;
                            }),
              1);
    EXPECT_NE(std::find(entries.begin(), entries.end(),
                        std::pair<std::string, std::string>("info", "hello")),
              entries.end());
}

// A launcher whose folder cannot take the core's copy (a folder in its place) says in its own
// log, once, where it could not be written and why; the lookup goes on to the other places.
TEST_F(AgentCoreControl, SaysWhereTheBundledCoreCouldNotBeWrittenAndWhy) {
    fs::create_directories(session.core_path());
    session.run("check_veltrin_path\nget_binary_status\n");
    const auto lines = session.finish();
    ASSERT_EQ(lines.size(), 2u) << session.error_text();
    const std::string log = session.error_text();
    const std::string said = "Could not write the bundled veltrin core to " +
                             session.core_path().string() + ": Is a directory (os error 21)";
    const size_t first = log.find(said);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(said, first + 1), std::string::npos) << log;
    EXPECT_EQ(log.find("Extracted bundled veltrin core"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_directory(session.core_path()));
}

TEST_F(AgentCoreControl, RefusesStartsThatCannotWork) {
    session.run(
        "start_veltrin\n"
        "start_veltrin {\"profile\": \"debug\"}\n"
        "start_veltrin {\"profile\": \"../../bin\"}\n"
        "start_veltrin {\"profile\": 5}\n"
        "stop_veltrin\n"
        // The refused "debug" start still became the profile a restart uses; the rejected ones
        // did not.
        "restart_veltrin\n"
        "get_logs\n");
    const auto lines = session.finish();
    const std::string setup = "Finish setup before starting Veltrin";
    // The invoke sits in <tmp>/<session>/app, so its tree root is the folder above <tmp>.
    const fs::path tree_root = session.app_dir().parent_path().parent_path().parent_path();
    const std::string missing = "veltrin binary not found at " +
                                (tree_root / "target" / "debug" / "veltrin").string() +
                                " — build it first";
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "window show", "window focus", "err " + setup, "err " + missing,
                         "err Invalid build profile: ../../bin",
                         "err invalid args `profile` for command `start_veltrin`: "
                         "invalid type: integer `5`, expected a string",
                         "err Veltrin is not running", "err " + missing, lines.back()}));
    const ordered_json logs = json_after(lines.back(), "ok ");
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& e : logs)
        entries.emplace_back(e["level"], e["message"]);
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{
                           {"warn", setup},
                           {"error", missing},
                           {"error", "Invalid build profile: ../../bin"},
                           {"error", missing}}));
}

TEST_F(AgentCoreControl, RestartIsRefusedWhileSetupIsIncomplete) {
    session.run("restart_veltrin\nget_logs\n");
    const auto lines = session.finish();
    ASSERT_EQ(lines.size(), 4u);
    // The refusal brings the calling window forward, to the wizard.
    EXPECT_EQ(lines[0], "window show");
    EXPECT_EQ(lines[1], "window focus");
    EXPECT_EQ(lines[2], "err Finish setup before starting Veltrin");
    const ordered_json logs = json_after(lines[3], "ok ");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0]["level"], "warn");
    EXPECT_EQ(logs[0]["message"], "Finish setup before starting Veltrin");
}

TEST_F(AgentCoreControl, RefusesASecondStartAndReportsASpawnFailure) {
    testing::write_ready_config(session.config_path());
    // An identical copy without execute bits is used as it is, so the start fails.
    testing::write_file(session.core_path(), std::string(core_image()));
    fs::permissions(session.core_path(), fs::perms(0644));
    session.run("start_veltrin\nget_status\nget_binary_status\n");
    const auto lines = session.finish();
    EXPECT_EQ(lines[0], "err Failed to start Veltrin: Permission denied (os error 13)");
    EXPECT_EQ(lines[1].substr(0, 31), R"(ok {"running":false,"pid":null,)");
    EXPECT_EQ(lines[2], R"(ok {"debug_exists":false,"release_exists":true})");
    EXPECT_EQ(fs::status(session.core_path()).permissions(), fs::perms(0644));

    InvokeSession second;
    testing::write_ready_config(second.config_path());
    second.run("start_veltrin\nstart_veltrin\nget_logs\n", "serve");
    std::vector<std::string> replies;
    for (const auto& line : second.finish()) {
        if (line.starts_with("ok ") || line.starts_with("err "))
            replies.push_back(line);
    }
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[1], "err Veltrin is already running");
    EXPECT_FALSE(contains_message(json_after(replies[2], "ok "), "Veltrin is already running"));
}

TEST_F(AgentCoreControl, ExtractsTheCoreOnceAndKeepsAnIdenticalCopy) {
    session.run("check_veltrin_path\n");
    EXPECT_EQ(session.finish(),
              (std::vector<std::string>{"ok \"" + session.core_path().string() + "\""}));
    EXPECT_EQ(read_file(session.core_path()), core_image());
    EXPECT_EQ(fs::status(session.core_path()).permissions() & fs::perms(0111), fs::perms(0111));
    EXPECT_NE(session.error_text().find("Extracted bundled veltrin core to " +
                                        session.core_path().string()),
              std::string::npos)
        << session.error_text();

    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(1000);
    fs::last_write_time(session.core_path(), long_ago);
    session.run("get_binary_status\n");
    session.finish();
    EXPECT_EQ(fs::last_write_time(session.core_path()), long_ago);
    EXPECT_NE(session.error_text().find("Extracted bundled veltrin core to"), std::string::npos);
}

}  // namespace
}  // namespace veltrin
