// The developer build's processes end with the launcher: Exit and the end of a veltrin-invoke run
// end a build tool that never ends and whatever it started; a launcher killed outright takes the
// tool's and the agent core's whole process groups with it; Exit ends what a finished build left
// running in the background; and a build counts as finished once the tool itself has exited and
// its own output is filed, even while something it started holds its output pipes open, quiet or
// printing for good. Everything the tool wrote belongs to the build, its last line without a line
// end too, however far its reader has fallen behind; nothing of the build is sent after its
// closing event.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

#include "core_control/stray_core_cleanup.h"
#include "core_control/support/fixtures.h"
#include "core_control/support/invoke_session.h"
#include "core_control/support/process_watch.h"
#include "support/held_thread.h"
#include "support/process_state.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using testing::ended_within;
using testing::group_ended_within;
using testing::InvokeSession;

// Starts `started` in the background sharing its output pipes (a sleeper unless told otherwise),
// notes "<own pid> <its pid>" in cargo.pids, writes one progress line and then, as `ending` says,
// exits or waits for ever.
std::string fake_cargo(const std::string& ending, const std::string& started = "sleep 600") {
    return "#!/bin/sh\n"
           "dir=$(dirname \"$0\")\n" +
           started +
           " &\n"
           "echo \"$$ $!\" > \"$dir/cargo.pids.tmp\"\n"
           "mv \"$dir/cargo.pids.tmp\" \"$dir/cargo.pids\"\n"
           "echo '   Compiling serde v1.0.0' >&2\n" +
           ending + "\n";
}

struct BuildPids {
    pid_t tool = 0;
    pid_t sleeper = 0;
};

BuildPids read_pids(const fs::path& file) {
    BuildPids pids;
    std::istringstream in(testing::read_file(file));
    in >> pids.tool >> pids.sleeper;
    return pids;
}

class BuildProcesses : public ::testing::Test {
  protected:
    BuildProcesses() : session_("checkout/target/release") {}
    ~BuildProcesses() override { end_leftovers(); }

    // A failed run may leave the fake tool (or core) and what it started behind.
    void end_leftovers() {
        for (const char* record : {"cargo.pids", "core.pids"}) {
            const BuildPids pids = read_pids(session_.bin() / record);
            for (const pid_t pid : {pids.tool, pids.sleeper}) {
                if (pid > 0 && read_process_info(pid))
                    ::kill(pid, SIGKILL);
            }
            if (pids.tool > 0) {
                for (const pid_t member : testing::live_group_members(pids.tool))
                    ::kill(member, SIGKILL);
            }
        }
    }

    std::vector<std::string> run(const std::string& cargo, const std::string& script) {
        testing::write_file(session_.bin() / "cargo", cargo, fs::perms(0755));
        session_.run(script);
        std::vector<std::string> lines = session_.finish();
        EXPECT_EQ(session_.exit_code(), 0) << session_.error_text();
        return lines;
    }

    InvokeSession session_;
};

TEST_F(BuildProcesses, ExitAndTheEndOfTheRunEndABuildThatNeverEnds) {
    const std::pair<const char*, const char*> ways[] = {
        {"exit_app", "exit_app\n"},
        {"end of the run", ""},
    };
    for (const auto& [label, last_line] : ways) {
        fs::remove(session_.bin() / "cargo.pids");
        // The tool's progress line is filed once its record is in place.
        run(fake_cargo("wait"), std::string("build_veltrin {\"profile\": \"release\"}\n"
                                            "until get_logs => Compiling serde v1.0.0\n") +
                                    last_line);
        const BuildPids pids = read_pids(session_.bin() / "cargo.pids");
        ASSERT_GT(pids.tool, 0) << label;
        EXPECT_TRUE(ended_within(pids.tool, std::chrono::seconds(5)))
            << label << ": the build tool outlived the launcher";
        EXPECT_TRUE(ended_within(pids.sleeper, std::chrono::seconds(5)))
            << label << ": what the build tool started outlived the launcher";
        end_leftovers();
    }
}

// The records are complete once renamed into place; waits until `record` names a process that
// has started `foreground` in its group as well.
BuildPids wait_for_group(const fs::path& record, const std::vector<std::string>& foreground) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const BuildPids pids = fs::exists(record) ? read_pids(record) : BuildPids{};
        if (pids.tool > 0) {
            for (const pid_t member : testing::live_group_members(pids.tool)) {
                const auto info = read_process_info(member);
                if (info && info->command_line == foreground)
                    return pids;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return BuildPids{};
}

TEST_F(BuildProcesses, ALauncherKilledOutrightLeavesNothingOfTheToolOrTheCore) {
    // The core is a developer build, so a script can stand in for it and start a child. Its
    // place is worked out from veltrin-invoke's, three folders up.
    const fs::path debug_core =
        session_.app_dir().parent_path().parent_path().parent_path() / "target/debug/veltrin";
    fs::create_directories(debug_core.parent_path());
    testing::write_file(debug_core,
                        "#!/bin/sh\n"
                        "sleep 600 &\n"
                        "echo \"$$ $!\" > \"" +
                            (session_.bin() / "core.pids.tmp").string() +
                            "\"\n"
                            "mv \"" +
                            (session_.bin() / "core.pids.tmp").string() + "\" \"" +
                            (session_.bin() / "core.pids").string() +
                            "\"\n"
                            "sleep 601\n",
                        fs::perms(0755));
    testing::write_ready_config(session_.config_path());
    testing::write_file(session_.bin() / "cargo", fake_cargo("sleep 601"), fs::perms(0755));

    const std::pair<const char*, const char*> cases[] = {
        {"cargo.pids", "build_veltrin {\"profile\": \"release\"}\n"},
        {"core.pids", "start_veltrin {\"profile\": \"debug\"}\n"},
    };
    for (const auto& [record, command] : cases) {
        session_.run(std::string(command) + "sleep 60000\n");
        const BuildPids pids = wait_for_group(session_.bin() / record, {"sleep", "601"});
        ASSERT_GT(pids.tool, 0) << record << ": " << session_.error_text();
        ASSERT_EQ(::kill(session_.pid(), SIGKILL), 0);
        session_.finish();
        EXPECT_TRUE(group_ended_within(pids.tool, std::chrono::seconds(5)))
            << record << ": the group outlived the killed launcher";
        end_leftovers();
    }
}

TEST_F(BuildProcesses, ExitEndsWhatAFinishedBuildLeftInTheBackground) {
    // The background process holds none of the tool's pipes, so the build has finished (and no
    // longer counts as running) well before Exit; until Exit it goes on running. Exit waits for
    // the test's look at what the build started: until a debug build of the core shows up.
    testing::write_file(session_.bin() / "cargo",
                        fake_cargo("exit 0", "(sleep 120 >/dev/null 2>&1 </dev/null)"),
                        fs::perms(0755));
    const fs::path debug_core =
        session_.app_dir().parent_path().parent_path().parent_path() / "target/debug/veltrin";
    session_.run(
        "build_veltrin {\"profile\": \"release\"}\n"
        "until get_build_running => ok false\n"
        "until get_binary_status => \"debug_exists\":true\n"
        "exit_app\n");
    const bool finished =
        session_.wait_for([](const std::string& line) { return line == "ok false"; }).has_value();
    const BuildPids pids = read_pids(session_.bin() / "cargo.pids");
    const bool ran_after_the_build = pids.sleeper > 0 && testing::process_runs(pids.sleeper);
    testing::write_file(debug_core, "", fs::perms(0755));
    session_.finish();
    EXPECT_EQ(session_.exit_code(), 0) << session_.error_text();
    EXPECT_TRUE(finished) << "the build still counted as running";
    ASSERT_GT(pids.tool, 0);
    EXPECT_TRUE(ran_after_the_build) << "what the finished build started was ended before Exit";
    EXPECT_TRUE(group_ended_within(pids.tool, std::chrono::seconds(5)))
        << "what the finished build started outlived Exit";
}

TEST_F(BuildProcesses, StopEndsACoreThatJoinedTheLaunchersGroup) {
    // A core that moves itself into its parent's process group, out of reach of a signal to its
    // own group.
    const fs::path debug_core =
        session_.app_dir().parent_path().parent_path().parent_path() / "target/debug/veltrin";
    const fs::path record = session_.bin() / "core.pids";
    fs::create_directories(session_.bin());
    testing::write_file(debug_core,
                        "#!/usr/bin/python3\n"
                        "import os, time\n"
                        "os.setpgid(0, os.getpgid(os.getppid()))\n"
                        "with open('" +
                            record.string() +
                            ".tmp', 'w') as out:\n"
                            "    out.write('%d 0\\n' % os.getpid())\n"
                            "os.rename('" +
                            record.string() + ".tmp', '" + record.string() +
                            "')\n"
                            "print('in the launcher group', flush=True)\n"
                            "time.sleep(600)\n",
                        fs::perms(0755));
    testing::write_ready_config(session_.config_path());
    session_.run(
        "start_veltrin {\"profile\": \"debug\"}\n"
        "until get_logs => in the launcher group\n"
        "stop_veltrin\n"
        "sleep 60000\n");
    const auto stopped = session_.wait_for(
        [](const std::string& line) {
            return line.starts_with("ok {") && line.find("\"running\":false") != std::string::npos;
        },
        std::chrono::seconds(25));
    const BuildPids pids = read_pids(record);
    // Looked at while the launcher still runs: its death would end the core anyway.
    const bool core_ended = pids.tool > 0 && ended_within(pids.tool, std::chrono::seconds(5));
    ::kill(session_.pid(), SIGKILL);
    const std::vector<std::string> lines = session_.finish();
    std::string said;
    for (const std::string& line : lines)
        said += line + "\n";
    ASSERT_GT(pids.tool, 0) << "the core never reported:\n" << said << session_.error_text();
    EXPECT_TRUE(stopped.has_value()) << "Stop did not answer";
    EXPECT_TRUE(core_ended) << "the core outlived Stop";
}

TEST_F(BuildProcesses, TheBuildEndsWithTheToolThoughItsPipesStayOpen) {
    const auto lines = run(fake_cargo("exit 0"),
                           "build_veltrin {\"profile\": \"release\"}\n"
                           "until get_build_running => ok false\n"
                           "get_logs\n");
    const BuildPids pids = read_pids(session_.bin() / "cargo.pids");
    ASSERT_GT(pids.sleeper, 0);

    std::vector<std::string> replies;
    bool finished = false;
    for (const std::string& line : lines) {
        if (line.starts_with("ok "))
            replies.push_back(line);
        finished =
            finished || (line.starts_with("event build-progress ") &&
                         line.find("\"finished\":true,\"success\":true") != std::string::npos);
    }
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[1], "ok false") << "the build still counts as running";
    EXPECT_TRUE(finished) << "no closing build-progress event";
    EXPECT_NE(replies[2].find("Build completed successfully"), std::string::npos);
    // The line written before the tool ended was read in time.
    EXPECT_NE(replies[2].find("Compiling serde v1.0.0"), std::string::npos);
    // The end of the run ended the sleeper that held the pipes.
    EXPECT_TRUE(ended_within(pids.sleeper, std::chrono::seconds(5)));
}

// A build's "build-progress" events from the first, as veltrin-invoke printed them.
std::vector<nlohmann::json> build_events(const std::vector<std::string>& lines) {
    constexpr std::string_view kProgress = "event build-progress ";
    std::vector<nlohmann::json> events;
    for (const std::string& line : lines) {
        if (line.starts_with(kProgress))
            events.push_back(nlohmann::json::parse(line.substr(kProgress.size())));
    }
    return events;
}

bool is_closing_event(const std::string& line) {
    return line.starts_with("event build-progress ") &&
           line.find("\"finished\":true") != std::string::npos;
}

// What goes wrong in `events` after the first one that says the build has finished.
std::string events_after_the_closing_one(const std::vector<nlohmann::json>& events) {
    const auto closing = std::find_if(events.begin(), events.end(), [](const nlohmann::json& e) {
        return e.value("finished", false);
    });
    if (closing == events.end())
        return "no closing build-progress event";
    if (closing + 1 != events.end()) {
        return std::to_string(events.end() - closing - 1) +
               " build-progress events after the closing one, the last " + events.back().dump();
    }
    return {};
}

// The messages of the last get_logs reply.
std::vector<std::string> logged_messages(const std::vector<std::string>& lines) {
    std::vector<std::string> messages;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (line->starts_with("ok [")) {
            for (const auto& entry : nlohmann::json::parse(line->substr(3)))
                messages.push_back(entry.value("message", ""));
            break;
        }
    }
    return messages;
}

ptrdiff_t position_of(const std::vector<std::string>& messages, const std::string& message) {
    return std::find(messages.begin(), messages.end(), message) - messages.begin();
}

// Sends a line into the FIFO `fifo` once a program has opened it for reading.
bool send_through_fifo(const fs::path& fifo, const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            const bool sent =
                ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
            ::close(fd);
            return sent;
        }
        // ENXIO: nobody reads it yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool file_holds_within(const fs::path& file, const std::string& text, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (testing::read_file(file).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string compiling_line(int crate) {
    return "Compiling c" + std::to_string(crate) + " v0.1.0";
}

std::string info_line(const std::string& message) {
    return "] [INFO] " + message + "\n";
}

TEST_F(BuildProcesses, ALineThatComesJustAfterTheToolExitedIsFiledBeforeTheClosingEntry) {
    // The tool writes a line, then at the test's word one more and exits; what it started writes
    // a late line at the test's word and ends. The launcher's reader is held stopped over the
    // tool's last line, so the build's end is still to come whatever the machine's load: the
    // tool's unread output keeps it waiting. Once it waits, it is held as well, as a machine that
    // gives it no processor time would: the tool's last line is read, and only then does the late
    // line come, before the build has gone on to close.
    const fs::path exit_gate = session_.bin() / "exit";
    const fs::path late_gate = session_.bin() / "late";
    fs::create_directories(session_.bin());
    ASSERT_EQ(::mkfifo(exit_gate.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(late_gate.c_str(), 0600), 0);
    testing::write_file(
        session_.bin() / "cargo",
        fake_cargo("read go < \"$dir/exit\"\n"
                   "echo '   Compiling last v1.0.0' >&2\n"
                   "exit 0",
                   "(read go < \"$dir/late\"; echo '   Compiling late v1.0.0' >&2)"),
        fs::perms(0755));
    session_.run(
        "build_veltrin {\"profile\": \"release\"}\n"
        "until get_logs => Compiling late v1.0.0\n"
        "until get_build_running => ok false\n"
        "get_logs\n");

    ASSERT_TRUE(file_holds_within(session_.output_log(), info_line("Compiling serde v1.0.0"),
                                  std::chrono::seconds(60)))
        << session_.error_text();
    const BuildPids pids = read_pids(session_.bin() / "cargo.pids");
    ASSERT_GT(pids.tool, 0);
    const pid_t reader = testing::thread_waiting_for_input(session_.pid(), "veltrin-bld-err",
                                                           std::chrono::seconds(20));
    ASSERT_GT(reader, 0) << "no standard-error reader waits for the tool's output";
    testing::HeldThread held_reader(reader);
    ASSERT_TRUE(held_reader.held());
    ASSERT_TRUE(send_through_fifo(exit_gate, "go\n"));
    ASSERT_TRUE(ended_within(pids.tool, std::chrono::seconds(20))) << "the tool did not exit";

    // The thread that saw the tool end now waits for its output (a wait with a time-out), unless
    // the build has closed at once.
    pid_t waiting = 0;
    bool closed_at_once = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waiting == 0 && !closed_at_once && std::chrono::steady_clock::now() < deadline) {
        waiting = testing::thread_blocked_in(session_.pid(), "veltrin-build",
                                             testing::is_timed_futex_wait);
        if (waiting == 0)
            closed_at_once =
                session_.wait_for(is_closing_event, std::chrono::milliseconds(10)).has_value();
    }
    ASSERT_TRUE(waiting != 0 || closed_at_once) << "the build neither closed nor waited";
    // Held as its wait returns: not while it holds the lock that the reader needs as well.
    std::optional<testing::HeldThread> held_wait;
    if (waiting != 0) {
        held_wait.emplace(waiting, SYS_futex);
        ASSERT_TRUE(held_wait->held());
    }
    held_reader.let_go();
    ASSERT_TRUE(file_holds_within(session_.output_log(), info_line("Compiling last v1.0.0"),
                                  std::chrono::seconds(20)));
    ASSERT_TRUE(send_through_fifo(late_gate, "go\n"));
    ASSERT_TRUE(file_holds_within(session_.output_log(), info_line("Compiling late v1.0.0"),
                                  std::chrono::seconds(20)));
    held_wait.reset();

    const std::vector<std::string> lines = session_.finish();
    EXPECT_EQ(session_.exit_code(), 0) << session_.error_text();
    EXPECT_FALSE(closed_at_once) << "the build closed as soon as the tool had exited";
    const std::vector<nlohmann::json> events = build_events(lines);
    EXPECT_EQ(events_after_the_closing_one(events), "");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().value("compiling", 0), 3) << "the late line was not counted";
    const std::vector<std::string> messages = logged_messages(lines);
    const auto late = position_of(messages, "Compiling late v1.0.0");
    const auto completed = position_of(messages, "Build completed successfully");
    ASSERT_LT(completed, static_cast<ptrdiff_t>(messages.size()));
    EXPECT_LT(late, completed) << "the closing entry came before the late line";
}

TEST_F(BuildProcesses, EveryLineTheToolWroteIsInBeforeTheClosingEventThoughItsReaderLagged) {
    // The tool writes 100,000 lines. The last 2,000 (54 KB, which even a pipe of the smallest size
    // takes whole) it writes only once the test says so, and exits: by then the test holds the
    // launcher's reader of those lines stopped, as a machine that gives it no processor time
    // would, so all of them are still to be read when the tool has ended.
    constexpr int kLines = 100000;
    constexpr int kHeldBack = 2000;
    const fs::path fifo = session_.bin() / "go";
    fs::create_directories(session_.bin());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string write_lines =
        "awk -v from=\"$1\" -v to=\"$2\" "
        "'BEGIN { for (i = from; i <= to; i++) printf \"   Compiling c%d v0.1.0\\n\", i }' >&2";
    testing::write_file(session_.bin() / "cargo",
                        "#!/bin/sh\n"
                        "dir=$(dirname \"$0\")\n"
                        "lines() { " +
                            write_lines +
                            "; }\n"
                            "lines 1 " +
                            std::to_string(kLines - kHeldBack) +
                            "\n"
                            "read go < \"$dir/go\"\n"
                            "lines " +
                            std::to_string(kLines - kHeldBack + 1) + " " + std::to_string(kLines) +
                            "\n",
                        fs::perms(0755));
    // Each wait of the script has its own bound: one for the first lines, one for the rest.
    session_.run(
        "build_veltrin {\"profile\": \"release\"}\n"
        "until get_logs => " +
        compiling_line(kLines - kHeldBack) +
        "\n"
        "until get_build_running => ok false\n"
        "get_logs\n");

    // Once the reader has filed the first lines it has taken everything there was, and waits.
    ASSERT_TRUE(file_holds_within(session_.output_log(),
                                  "] [INFO] " + compiling_line(kLines - kHeldBack) + "\n",
                                  std::chrono::seconds(60)))
        << session_.error_text();
    const pid_t reader = testing::thread_waiting_for_input(session_.pid(), "veltrin-bld-err",
                                                           std::chrono::seconds(20));
    ASSERT_GT(reader, 0) << "no standard-error reader waits for the tool's output";
    testing::HeldThread held(reader);
    ASSERT_TRUE(held.held());
    ASSERT_TRUE(send_through_fifo(fifo, "go\n"));

    const auto last_line_filed = [&] {
        return testing::read_file(session_.output_log())
                   .find("] [INFO] " + compiling_line(kLines) + "\n") != std::string::npos;
    };
    // Four times the launcher's bound on quiet pipes, and well short of its ceiling: a build that
    // gives up on the unread lines has closed by then.
    std::optional<std::string> closing =
        session_.wait_for(is_closing_event, std::chrono::seconds(2));
    const bool closed_while_held = closing.has_value();
    // The file only grows: what it lacks now, it lacked when the build closed.
    bool file_complete_at_close = closed_while_held && last_line_filed();
    held.let_go();
    if (!closed_while_held) {
        closing = session_.wait_for(is_closing_event, std::chrono::seconds(60));
        file_complete_at_close = closing && last_line_filed();
    }
    const std::vector<std::string> lines = session_.finish();
    EXPECT_EQ(session_.exit_code(), 0) << session_.error_text();

    ASSERT_TRUE(closing.has_value()) << "no closing build-progress event";
    EXPECT_FALSE(closed_while_held) << "the build closed while its output still waited unread";
    EXPECT_TRUE(file_complete_at_close)
        << "the output log lacked the tool's last line when the build closed";
    const std::vector<nlohmann::json> events = build_events(lines);
    EXPECT_EQ(events_after_the_closing_one(events), "");
    EXPECT_EQ(nlohmann::json::parse(closing->substr(closing->find('{'))).value("compiling", 0),
              kLines);

    // Every line, in order, in the output log.
    const std::vector<std::string> file_lines = testing::read_lines(session_.output_log());
    std::vector<std::string> compiled;
    for (const std::string& line : file_lines) {
        if (line.find("] [INFO] Compiling c") != std::string::npos)
            compiled.push_back(line.substr(line.find("Compiling c")));
    }
    std::vector<std::string> written;
    for (int crate = 1; crate <= kLines; ++crate)
        written.push_back(compiling_line(crate));
    EXPECT_TRUE(compiled == written) << compiled.size() << " lines in the output log";

    const std::vector<std::string> messages = logged_messages(lines);
    const auto last_line = position_of(messages, compiling_line(kLines));
    const auto completed = position_of(messages, "Build completed successfully");
    ASSERT_LT(completed, static_cast<ptrdiff_t>(messages.size()));
    EXPECT_LT(last_line, completed) << "the closing entry came before the tool's last line";
}

TEST_F(BuildProcesses, NothingOfTheBuildIsSentAfterItsClosingEventThoughWhatItLeftPrints) {
    // What the tool leaves running holds its pipes open and stays quiet until the build has
    // closed; then it prints a line that calls for a progress event.
    const fs::path fifo = session_.bin() / "go";
    fs::create_directories(session_.bin());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    testing::write_file(
        session_.bin() / "cargo",
        fake_cargo("exit 0", "(read go < \"$dir/go\"; echo '   Compiling late v1.0.0' >&2)"),
        fs::perms(0755));
    session_.run(
        "build_veltrin {\"profile\": \"release\"}\n"
        "until get_build_running => ok false\n"
        "until get_logs => Compiling late v1.0.0\n");
    const bool closed = session_.wait_for(is_closing_event).has_value();
    const bool sent = closed && send_through_fifo(fifo, "go\n");
    const std::vector<std::string> lines = session_.finish();
    EXPECT_EQ(session_.exit_code(), 0) << session_.error_text();
    ASSERT_TRUE(closed) << "the build did not close while what it left held its pipes";
    ASSERT_TRUE(sent);

    const std::vector<nlohmann::json> events = build_events(lines);
    EXPECT_EQ(events_after_the_closing_one(events), "");
    // The late line is still filed, after the closing entry.
    const std::vector<std::string> messages = logged_messages(lines);
    const auto completed = position_of(messages, "Build completed successfully");
    const auto late = position_of(messages, "Compiling late v1.0.0");
    ASSERT_LT(late, static_cast<ptrdiff_t>(messages.size())) << "the late line was not filed";
    EXPECT_LT(completed, late);
    EXPECT_NE(testing::read_file(session_.output_log()).find("] [INFO] Compiling late v1.0.0\n"),
              std::string::npos);
}

// Something the tool left running that prints every `interval` to `stream`, for good.
std::string ticking(const std::string& interval, const std::string& stream) {
    return "(while :; do echo tick " + stream + "; sleep " + interval + "; done)";
}

// The replies ("ok ..." and "err ...") among veltrin-invoke's lines, in order.
std::vector<std::string> replies_in(const std::vector<std::string>& lines) {
    std::vector<std::string> replies;
    for (const std::string& line : lines) {
        if (line.starts_with("ok ") || line.starts_with("err "))
            replies.push_back(line);
    }
    return replies;
}

TEST_F(BuildProcesses, ABuildClosesThoughWhatItsToolLeftKeepsPrinting) {
    // Printing more often than the bound on quiet pipes, it never lets them fall quiet. The build
    // closes all the same once the tool's own output is filed, and a second build runs and closes
    // after it. The launcher's ceiling on that wait is set far beyond the test's bound on the
    // close, so a build that waits for anything but the tool's own output misses the bound; the
    // bound is for that fault, not for pace: filing a line or two takes a moment on any machine.
    constexpr auto kCloseBound = std::chrono::seconds(30);
    const fs::path exit_gate = session_.bin() / "exit";
    fs::create_directories(session_.bin());
    ASSERT_EQ(::mkfifo(exit_gate.c_str(), 0600), 0);
    const std::pair<const char*, const char*> leftovers[] = {
        {"0.1", ""},
        {"0.1", ">&2"},
        {"0.4", ">&2"},
    };
    for (const auto& [interval, stream] : leftovers) {
        const std::string label = std::string("every ") + interval + "s " + stream;
        testing::write_file(
            session_.bin() / "cargo",
            fake_cargo("read go < \"$dir/exit\"\nexit 0", ticking(interval, stream)),
            fs::perms(0755));
        session_.run(
            "build_veltrin {\"profile\": \"release\"}\n"
            "until get_build_running => ok false\n"
            "build_veltrin {\"profile\": \"release\"}\n"
            "until get_build_running => ok false\n"
            "get_logs\n",
            "", {"--build-output-ceiling", "120000"});
        for (int build = 1; build <= 2; ++build) {
            // The tool exits once it has read the word, so the bound counts from before its exit.
            const bool let_go = send_through_fifo(exit_gate, "go\n");
            const bool closed =
                let_go && session_.wait_for(is_closing_event, kCloseBound).has_value();
            if (!closed) {
                // What the build left running goes with the launcher.
                ::kill(session_.pid(), SIGKILL);
                session_.finish();
                ASSERT_TRUE(let_go) << label << ": build " << build << " never ran its tool";
                FAIL() << label << ": build " << build << " did not close within "
                       << kCloseBound.count() << " s of its tool's exit";
            }
        }
        const std::vector<std::string> lines = session_.finish();
        EXPECT_EQ(session_.exit_code(), 0) << session_.error_text();
        const std::vector<std::string> replies = replies_in(lines);
        ASSERT_EQ(replies.size(), 5u) << label;
        EXPECT_EQ(replies[0], "ok \"Build started\"") << label;
        EXPECT_EQ(replies[1], "ok false") << label << ": the first build still counts as running";
        EXPECT_EQ(replies[2], "ok \"Build started\"") << label;
        EXPECT_EQ(replies[3], "ok false") << label << ": the second build still counts as running";
        const std::vector<std::string> messages = logged_messages(lines);
        EXPECT_EQ(std::count(messages.begin(), messages.end(), "Build completed successfully"), 2)
            << label;
        int closing_events = 0;
        for (const nlohmann::json& event : build_events(lines))
            closing_events += event.value("finished", false) && event.value("success", false);
        EXPECT_EQ(closing_events, 2) << label;
        end_leftovers();
    }
}

TEST_F(BuildProcesses, TheToolsLastLineWithoutALineEndIsFiledAndCountedBeforeTheClosingEntry) {
    // The tool's last line, an error without a line end, is the tool's own however what it left
    // running holds its pipes: quiet, or printing lines of its own right after it.
    const std::string error_line = "error: could not compile `veltrin` due to 1 previous error";
    const std::pair<const char*, std::string> leftovers[] = {
        {"quiet", "sleep 600"},
        {"printing", ticking("0.1", ">&2")},
    };
    for (const auto& [label, leftover] : leftovers) {
        const std::vector<std::string> lines =
            run(fake_cargo("printf '%s' '" + error_line + "' >&2\nexit 101", leftover),
                "build_veltrin {\"profile\": \"release\"}\n"
                "until get_build_running => ok false\n"
                "get_logs\n");
        const std::vector<std::string> messages = logged_messages(lines);
        // A pipe does not say who wrote what: a line the leftover wrote between the tool's last
        // write and its end may follow the tool's last line on the same line.
        const auto error = std::find_if(messages.begin(), messages.end(),
                                        [&](const std::string& message) {
                                            return message.starts_with(error_line);
                                        }) -
                           messages.begin();
        const auto failed = position_of(messages, "Build failed with code: Some(101)");
        ASSERT_LT(failed, static_cast<ptrdiff_t>(messages.size())) << label << ": no closing entry";
        EXPECT_LT(error, failed) << label << ": the tool's last line was not filed before it";
        const std::vector<nlohmann::json> events = build_events(lines);
        ASSERT_FALSE(events.empty()) << label;
        const nlohmann::json& closing = events.back();
        EXPECT_TRUE(closing.value("finished", false)) << label;
        EXPECT_FALSE(closing.value("success", true)) << label;
        EXPECT_EQ(closing.value("errors", 0), 1) << label << ": " << closing.dump();
        end_leftovers();
    }
}

}  // namespace
}  // namespace veltrin
