// Start, stop, restart and the monitor as the page drives them, through veltrin-invoke with the
// stand-in agent core extracted beside it.

#include "core_control/process_control.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "common/json_format.h"
#include "core_control/embedded_binaries.h"
#include "core_control/stray_core_cleanup.h"
#include "core_control/support/invoke_session.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using testing::InvokeSession;
using testing::read_file;
using testing::read_lines;

ordered_json json_after(const std::string& line, const std::string& prefix) {
    return ordered_json::parse(line.substr(prefix.size()));
}

std::string command_line_of(uint32_t pid) {
    std::string text = read_file("/proc/" + std::to_string(pid) + "/cmdline");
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

TEST_F(AgentCoreControl, StartsCapturesStopsAndRestartsTheCore) {
    testing::write_ready_config(session.config_path());
    session.run(
        "start_veltrin\n"
        "sleep 700\n"
        "get_log_file_tail {\"limit\": 50}\n"
        "stop_veltrin\n"
        "sleep 2600\n"
        "get_logs\n"
        "restart_veltrin\n"
        "sleep 300\n"
        "get_status\n",
        "out Veltrin ready; err Warning: cache is cold; serve");

    // Started with exactly `start --config <path>`, while the invoke keeps running.
    const auto started = session.wait_for_prefix("ok ");
    ASSERT_TRUE(started) << session.error_text();
    const ordered_json status = json_after(*started, "ok ");
    ASSERT_TRUE(status["running"]);
    const uint32_t pid = status["pid"];
    EXPECT_EQ(status["veltrin_path"], session.core_path().string());
    EXPECT_EQ(command_line_of(pid), session.core_path().string() + "\nstart\n--config\n" +
                                        session.config_path().string() + "\n");

    // Stopped: reaped at once, so not even a zombie is left.
    const auto stopped = session.wait_for(
        [](const std::string& line) { return line.starts_with("ok {\"running\":false"); });
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(testing::process_exists(static_cast<pid_t>(pid)));

    const auto lines = session.finish();
    EXPECT_EQ(session.exit_code(), 0);
    const auto oks = lines_with_prefix(lines, "ok ");
    ASSERT_EQ(oks.size(), 6u) << session.error_text();

    // The output lines as events, in the file and back through the tail, with one stamp each.
    std::vector<ordered_json> log_events;
    for (const auto& line : lines_with_prefix(lines, "event log-line "))
        log_events.push_back(json_after(line, "event log-line "));
    const auto warning = std::find_if(log_events.begin(), log_events.end(), [](const auto& e) {
        return e["message"] == "Warning: cache is cold";
    });
    ASSERT_NE(warning, log_events.end());
    EXPECT_EQ((*warning)["level"], "warn");
    const auto ready = std::find_if(log_events.begin(), log_events.end(),
                                    [](const auto& e) { return e["message"] == "Veltrin ready"; });
    ASSERT_NE(ready, log_events.end());
    const auto file = read_lines(session.output_log());
    const std::string warning_line =
        "[" + std::string((*warning)["timestamp"]) + "] [WARN] Warning: cache is cold";
    EXPECT_NE(std::find(file.begin(), file.end(), warning_line), file.end()) << warning_line;
    EXPECT_NE(std::find(file.begin(), file.end(),
                        "[" + std::string((*ready)["timestamp"]) + "] [INFO] Veltrin ready"),
              file.end());
    for (const auto& line : file)
        EXPECT_TRUE(
            std::regex_match(line, std::regex(R"(\[\d\d:\d\d:\d\d\] \[(INFO|WARN|ERROR)\] .+)")))
            << line;
    const ordered_json tail = json_after(oks[1], "ok ");
    EXPECT_TRUE(std::any_of(tail.begin(), tail.end(), [&](const auto& e) { return e == *warning; }))
        << tail.dump();

    // The stop: its own entries, an event and the tray, but no exit report from the monitor.
    const ordered_json logs = json_after(oks[3], "ok ");
    std::vector<std::string> messages;
    for (const auto& entry : logs)
        messages.push_back(entry["message"]);
    const std::vector<std::string> control = {
        "Starting veltrin (release) from " + session.core_path().string(),
        "Veltrin started with PID: " + std::to_string(pid),
        "Output log: " + session.output_log().string(), "Stopping Veltrin...", "Veltrin stopped"};
    std::vector<std::string> control_seen;
    std::copy_if(messages.begin(), messages.end(), std::back_inserter(control_seen),
                 [&](const std::string& m) {
                     return std::find(control.begin(), control.end(), m) != control.end();
                 });
    EXPECT_EQ(control_seen, control);
    EXPECT_FALSE(contains_message(logs, "Veltrin exited with code: -1"));
    for (const auto& message : messages)
        EXPECT_FALSE(message.starts_with("Veltrin exited")) << message;

    // Restart: a new process, running when asked.
    const ordered_json restarted = json_after(oks[4], "ok ");
    EXPECT_TRUE(restarted["running"]);
    EXPECT_NE(restarted["pid"], pid);
    EXPECT_EQ(json_after(oks[5], "ok ")["pid"], restarted["pid"]);

    EXPECT_EQ(lines_with_prefix(lines, "tray "),
              (std::vector<std::string>{"tray stop", "tray start", "tray start", "tray stop"}));
    const auto status_events = lines_with_prefix(lines, "event veltrin-status-changed ");
    ASSERT_EQ(status_events.size(), 4u);
    EXPECT_EQ(json_after(status_events[1], "event veltrin-status-changed ").dump(),
              R"({"running":false,"pid":null,"veltrin_path":")" + session.core_path().string() +
                  R"(","config_path":")" + session.config_path().string() + R"("})");

    // At the end the invoke ends its core as Exit does: the restarted core is gone, and pkill was
    // asked for exactly our own command line.
    EXPECT_FALSE(testing::process_exists(static_cast<pid_t>(restarted["pid"].get<uint32_t>())));
    EXPECT_EQ(read_lines(session.pkill_args_file()),
              (std::vector<std::string>{
                  "-f", stray_core_pattern(session.core_path(), session.config_path())}));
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
    // The tray keeps offering the stop until the next start or stop.
    EXPECT_EQ(lines_with_prefix(lines, "tray "), std::vector<std::string>{"tray stop"});
    // The exit report is the launcher's own entry, not a captured line.
    EXPECT_EQ(read_file(session.output_log()).find("exited"), std::string::npos);
}

TEST_F(AgentCoreControl, RefusesStartsThatCannotWork) {
    session.run(
        "start_veltrin\n"
        "start_veltrin {\"profile\": \"debug\"}\n"
        "start_veltrin {\"profile\": \"../../bin\"}\n"
        "start_veltrin {\"profile\": 5}\n"
        "stop_veltrin\n"
        "restart_veltrin\n"
        "get_logs\n");
    const auto lines = session.finish();
    const std::string setup = "Finish setup before starting Veltrin";
    const std::string missing =
        "veltrin binary not found at veltrin/target/debug/veltrin — build it first";
    EXPECT_EQ(lines,
              (std::vector<std::string>{"window show", "window focus", "err " + setup,
                                        "err " + missing, "err Invalid build profile: ../../bin",
                                        "err invalid args `profile` for command `start_veltrin`: "
                                        "invalid type: integer `5`, expected a string",
                                        "err Veltrin is not running", "window show", "window focus",
                                        "err " + setup, lines.back()}));
    const ordered_json logs = json_after(lines.back(), "ok ");
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& e : logs)
        entries.emplace_back(e["level"], e["message"]);
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{
                           {"warn", setup},
                           {"error", missing},
                           {"error", "Invalid build profile: ../../bin"},
                           {"warn", setup}}));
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
