// How the launcher's own processes end: Stop and Exit do not wait for ever on an agent core that
// cannot be reaped, and reap it once it ends; a finished build's background process is the
// launcher's until it ends by itself (then nothing of the build is left) or Exit ends it, and the
// watch on it sleeps meanwhile.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "core_control/process_control.h"
#include "core_control/running_build_tools.h"
#include "core_control/support/fixtures.h"
#include "platform/child_process.h"
#include "platform/process_table.h"
#include "support/line_reader.h"
#include "support/process_state.h"
#include "support/refused_call.h"
#include "support/tracer.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using testing::LineReader;
using testing::TempDir;

// A core that sleeps in a guarded group of its own, as a started agent core runs.
std::shared_ptr<ChildProcess> spawn_sleeping_core() {
    SpawnRequest request{"/bin/sleep", {"600"}};
    request.own_process_group = true;
    request.end_with_launcher = true;
    return ChildProcess::spawn(request);
}

// Puts `core` in the launcher's state as the running agent core; the state holds the only handle.
void hand_over_as_running_core(testing::RecordingApplication& app,
                               std::shared_ptr<ChildProcess> core) {
    app.state().veltrin_pid.set(static_cast<uint32_t>(core->pid()));
    app.state().veltrin_process.set(std::move(core));
    app.state().veltrin_running.set(true);
}

TEST(KilledCore, ExitStopsWaitingForACoreThatCannotBeReapedAndNamesIt) {
    TempDir dir;
    testing::RecordingApplication app(dir.path() / "veltrin", dir.path() / "config.toml");
    std::shared_ptr<ChildProcess> core = spawn_sleeping_core();
    const pid_t core_pid = core->pid();
    hand_over_as_running_core(app, std::move(core));

    // A tracer holds the core's end back from the launcher, as a core stuck in the kernel would.
    testing::Tracer tracer(core_pid);
    const bool traced = tracer.attached();

    const auto log = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    spdlog::default_logger()->sinks().push_back(log);
    std::atomic<bool> done = false;
    std::thread exit_cleanup([&] {
        terminate_veltrin_processes(app.state());
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool ended_in_time = done;
    // Letting go of the core lets a waiting clean-up finish too.
    tracer.let_go();
    exit_cleanup.join();
    spdlog::default_logger()->sinks().pop_back();
    ::waitpid(core_pid, nullptr, 0);

    ASSERT_TRUE(traced) << "the tracer could not attach";
    EXPECT_TRUE(ended_in_time) << "Exit waited for a core that could not be reaped";
    EXPECT_FALSE(app.state().veltrin_running.get());
    bool named = false;
    for (const std::string& line : log->last_formatted())
        named = named || line.find("PID " + std::to_string(core_pid)) != std::string::npos;
    EXPECT_TRUE(named) << "no log line names the core's pid";
}

TEST(KilledCore, StopKeepsToItsBoundNamesTheCoreInTheLogListAndReapsItOnceItEnds) {
    TempDir dir;
    testing::RecordingApplication app(dir.path() / "veltrin", dir.path() / "config.toml");
    std::shared_ptr<ChildProcess> core = spawn_sleeping_core();
    const pid_t core_pid = core->pid();
    std::vector<pid_t> others = live_group_members(core_pid);
    std::erase(others, core_pid);
    ASSERT_EQ(others.size(), 1u) << "the core's group held more or less than its guard";
    const pid_t guard = others[0];
    hand_over_as_running_core(app, std::move(core));

    // Tracers hold the ends of the core and of its guard back from the launcher, as a stuck
    // kernel would.
    testing::Tracer core_tracer(core_pid);
    testing::Tracer guard_tracer(guard);
    const bool traced = core_tracer.attached() && guard_tracer.attached();

    const auto started = std::chrono::steady_clock::now();
    std::atomic<bool> done = false;
    std::chrono::steady_clock::time_point finished;
    std::thread stop([&] {
        stop_veltrin(app);
        finished = std::chrono::steady_clock::now();
        done = true;
    });
    const auto deadline = started + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool answered = done;
    core_tracer.let_go();
    guard_tracer.let_go();
    stop.join();

    ASSERT_TRUE(traced) << "the tracers could not attach";
    ASSERT_TRUE(answered);
    // The bound is 5 s for the core and its guard together; waiting for each in turn takes 7.
    EXPECT_LT(finished - started, std::chrono::milliseconds(6500)) << "Stop waited past its bound";
    bool logged = false;
    for (const LogEntry& entry : get_logs(app.state())) {
        logged = logged || (entry.level == "warn" &&
                            entry.message == "Veltrin (PID " + std::to_string(core_pid) +
                                                 ") has not ended within 5 s of being killed; "
                                                 "the launcher no longer waits for it");
    }
    EXPECT_TRUE(logged) << "the log list does not name the core that was not waited for";
    // Let go, the two end at once; the launcher reaps them, so no zombie is left for its life.
    EXPECT_TRUE(testing::is_reaped_within(core_pid, std::chrono::seconds(20)))
        << "the core was never reaped";
    EXPECT_TRUE(testing::is_reaped_within(guard, std::chrono::seconds(20)))
        << "the core's guard was never reaped";
}

// A build tool as the build starts it, which leaves `background` running in its group and exits.
struct FinishedBuild {
    std::shared_ptr<ChildProcess> tool;
    pid_t left_running = 0;
};

FinishedBuild finish_build_leaving(const std::string& background) {
    SpawnRequest request{"/bin/sh",
                         {"-c", "(" + background +
                                    ") >/dev/null 2>&1 </dev/null & "
                                    "echo $!"}};
    request.output = ChildStream::pipe;
    request.own_process_group = true;
    request.end_with_launcher = true;
    FinishedBuild build{ChildProcess::spawn(request), 0};
    track_build_tool(build.tool);
    const UniqueFd output = build.tool->take_output();
    if (auto line = LineReader(output.get()).next_line())
        build.left_running = std::stoi(*line);
    // As the build's worker does once the tool has ended.
    build.tool->wait_until_ended();
    reap_build_tool(build.tool);
    return build;
}

TEST(FinishedBuild, WhatItLeftRunningRunsUntilExitEndsIt) {
    TempDir dir;
    testing::RecordingApplication app(dir.path() / "veltrin", dir.path() / "config.toml");
    const FinishedBuild build = finish_build_leaving("sleep 120");
    ASSERT_GT(build.left_running, 0);
    EXPECT_TRUE(testing::process_runs(build.left_running))
        << "the finished build's background process was ended before Exit";

    // This process stands for the launcher and goes on running: only Exit can end the process.
    terminate_veltrin_processes(app.state());
    const bool ended = testing::stops_running_within(build.left_running, std::chrono::seconds(5));
    EXPECT_TRUE(ended) << "Exit left the finished build's background process running";
    if (!ended)
        ::kill(build.left_running, SIGKILL);
}

TEST(FinishedBuild, WhatEndsByItselfLeavesNothingOfTheBuildBehind) {
    std::vector<pid_t> left_running;
    for (int build = 0; build < 3; ++build)
        left_running.push_back(finish_build_leaving("sleep 1").left_running);
    for (const pid_t pid : left_running)
        EXPECT_TRUE(testing::stops_running_within(pid, std::chrono::seconds(20)));
    // Once what they left has ended, the builds' guards are given up and reaped.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!testing::own_children().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(testing::own_children().size(), 0u)
        << "finished builds whose leftovers ended still hold processes of the launcher's";
}

// Whether this process has a thread named `name`.
bool has_thread_named(const std::string& name) {
    std::error_code ignored;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ignored)) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        // The system keeps the first 15 bytes of a thread's name.
        if (comm == name.substr(0, 15))
            return true;
    }
    return false;
}

// Waits (up to 20 s) until `done` holds; whether it does.
bool comes_true(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

// Makes pidfd_open fail with ENOSYS, as on a kernel without it, in this thread and the threads it
// starts from now on.
bool refuse_process_descriptors() {
    return testing::refuse_system_call(SYS_pidfd_open, ENOSYS);
}

// What is wrong with the watch on a finished build's leftover over two seconds; empty when it
// slept through them. Its looks at the process table are counted, not its processor time: what a
// look costs grows with the number of processes on the machine, how often it looks does not.
std::string leftover_watch_fault(bool without_process_descriptors) {
    using std::chrono::milliseconds;
    if (without_process_descriptors && !refuse_process_descriptors())
        return "pidfd_open could not be refused";
    const FinishedBuild build = finish_build_leaving("sleep 120");
    if (build.left_running <= 0)
        return "the build left nothing running";
    if (!comes_true([] { return has_thread_named("veltrin-leftover"); }))
        return "no watch started";
    // From here on only the watch looks at the process table: this thread merely waits.
    const auto started = std::chrono::steady_clock::now();
    const uint64_t looks_before = process_table_looks();
    // A stretch of the watch's life to count its looks over, not a wait for anything.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const uint64_t looks = process_table_looks() - looks_before;
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Without descriptors the watch goes on looking; seeing it do so shows that the count sees
    // its looks at all.
    const bool looks_again = !without_process_descriptors ||
                             comes_true([&] { return process_table_looks() >= looks_before + 2; });
    const bool still_watching = has_thread_named("veltrin-leftover");
    end_build_tools();
    testing::stops_running_within(build.left_running, std::chrono::seconds(5));
    if (!still_watching)
        return "the watch ended while what it watched still ran";
    if (!looks_again)
        return "the watch stopped looking although nothing wakes it";
    // It sleeps on the descriptors of what it watches, or 250 ms between looks: however slow or
    // busy the machine, never more than one look for each 250 ms begun. A busy watch looks again
    // as soon as a look ends.
    const uint64_t allowed =
        without_process_descriptors
            ? static_cast<uint64_t>(std::chrono::ceil<milliseconds>(elapsed) / milliseconds(250)) +
                  1
            : 1;
    if (looks > allowed) {
        return "the watch looked " + std::to_string(looks) + " times in " +
               std::to_string(std::chrono::duration_cast<milliseconds>(elapsed).count()) +
               " ms, more than " + std::to_string(allowed);
    }
    return {};
}

TEST(FinishedBuild, TheWatchOnWhatItLeftRunningSleepsWhileItWaits) {
    // "threadsafe" runs each case alone in a new process: the refusal cannot be taken back.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool without_process_descriptors : {false, true}) {
        SCOPED_TRACE(without_process_descriptors ? "without process descriptors"
                                                 : "with process descriptors");
        EXPECT_EXIT(
            {
                const std::string fault = leftover_watch_fault(without_process_descriptors);
                std::fputs(fault.c_str(), stderr);
                std::fflush(stderr);
                std::_Exit(fault.empty() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
}  // namespace veltrin
