#include "platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string_view>
#include <thread>

#include "common/os_error.h"
#include "platform/process_table.h"
#include "support/group_record.h"
#include "support/line_reader.h"
#include "support/process_state.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"
#include "support/tracer.h"

namespace veltrin {
namespace {

using test_support::TempDir;
using testing::LineReader;
using veltrin::write_file;

std::vector<std::string> output_of(const std::vector<std::string>& command) {
    SpawnRequest request;
    request.program = command.front();
    request.arguments.assign(command.begin() + 1, command.end());
    request.output = ChildStream::pipe;
    auto child = ChildProcess::spawn(request);
    UniqueFd output = child->take_output();
    std::vector<std::string> lines;
    LineReader reader(output.get());
    while (auto line = reader.next_line())
        lines.push_back(*line);
    EXPECT_EQ(child->wait().exit_code(), 0);
    return lines;
}

int spawn_error(const std::filesystem::path& program) {
    try {
        ChildProcess::spawn(SpawnRequest{program, {}});
    } catch (const OsError& e) {
        return e.code();
    }
    return 0;
}

TEST(ChildProcess, ProgramThatCannotRunFailsTheSpawn) {
    TempDir dir;
    write_file(dir.path() / "not-executable", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(dir.path() / "not-executable", std::filesystem::perms(0644));
    EXPECT_EQ(spawn_error(dir.path() / "not-executable"), EACCES);
    EXPECT_EQ(spawn_error(dir.path() / "missing"), ENOENT);
    EXPECT_EQ(spawn_error(dir.path()), EACCES);
}

TEST(ChildProcess, ChildGetsNoInheritedDescriptor) {
    // A descriptor without close-on-exec, as a library might leave one.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    const auto lines = output_of({"/bin/sh", "-c",
                                  "if [ -e /proc/self/fd/" + std::to_string(leaked) +
                                      " ]; then echo open; else echo closed; fi"});
    ::close(leaked);
    EXPECT_EQ(lines, std::vector<std::string>{"closed"});
}

TEST(ChildProcess, ChildStartsWithDefaultSignalMaskAndDispositions) {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigset_t previous;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_pipe {};
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old_pipe), 0);

    const auto lines = output_of({"/bin/grep", "-E", "^Sig(Blk|Ign):", "/proc/self/status"});

    sigaction(SIGPIPE, &old_pipe, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "SigBlk:\t0000000000000000");
    // glibc leaves its two internal signals (32 and 33) ignored in every child it spawns and
    // offers no way to reset them; the child's own C library takes them over.
    ASSERT_TRUE(lines[1].starts_with("SigIgn:\t"));
    EXPECT_EQ(std::stoull(lines[1].substr(8), nullptr, 16) & ~0x180000000ull, 0u) << lines[1];
}

TEST(ChildProcess, ReapedChildIsNeverSignalledOrWaitedForAgain) {
    auto child = ChildProcess::spawn(SpawnRequest{"/bin/sh", {"-c", "exit 3"}});
    EXPECT_EQ(child->wait().exit_code(), 3);
    // A kill() or waitpid() on the old pid would fail with ESRCH or ECHILD (or hit another
    // process).
    EXPECT_NO_THROW(child->kill());
    const auto again = child->try_wait();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->exit_code(), 3);
    EXPECT_EQ(child->wait().exit_code(), 3);
}

TEST(ChildProcess, PollsWithoutBlockingAndReportsTheKillingSignal) {
    auto child = ChildProcess::spawn(SpawnRequest{"/bin/sleep", {"30"}});
    EXPECT_FALSE(child->try_wait().has_value());
    child->kill();
    const ExitStatus status = child->wait();
    EXPECT_FALSE(status.exit_code().has_value());
    EXPECT_EQ(status.signal(), SIGKILL);
}

TEST(ChildProcess, PollOfAChildReapedElsewhereFails) {
    auto child = ChildProcess::spawn(SpawnRequest{"/bin/true", {}});
    int status = 0;
    ASSERT_EQ(::waitpid(child->pid(), &status, 0), child->pid());
    try {
        child->try_wait();
        FAIL() << "the poll should fail";
    } catch (const OsError& e) {
        EXPECT_EQ(e.code(), ECHILD);
    }
}

TEST(ChildProcess, SearchesThePathOnlyWhenAsked) {
    SpawnRequest request{"true", {}};
    EXPECT_THROW(ChildProcess::spawn(request), OsError);
    request.search_path = true;
    EXPECT_EQ(run_to_completion(request).exit_code(), 0);
}

TEST(ChildProcess, EndsWithTheLauncherOnlyWhenAsked) {
    for (const bool end_with_launcher : {true, false}) {
        // A forked copy of this program stands for the launcher, spawns the child and is killed.
        int report[2];
        ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
        const pid_t launcher = ::fork();
        ASSERT_GE(launcher, 0);
        if (launcher == 0) {
            SpawnRequest request{"/bin/sleep", {"600"}};
            request.end_with_launcher = end_with_launcher;
            const pid_t child = ChildProcess::spawn(request)->pid();
            (void)!::write(report[1], &child, sizeof child);
            ::pause();
            _exit(0);
        }
        ::close(report[1]);
        pid_t child = 0;
        const bool got = ::read(report[0], &child, sizeof child) == sizeof child;
        ::close(report[0]);
        ::kill(launcher, SIGKILL);
        int status = 0;
        ::waitpid(launcher, &status, 0);
        ASSERT_TRUE(got) << end_with_launcher;

        if (end_with_launcher) {
            const bool ended = testing::stops_running_within(child, std::chrono::seconds(5));
            EXPECT_TRUE(ended) << "the child outlived its launcher";
            // A child left running would hold the test's output open until the runner gives up.
            if (!ended)
                ::kill(child, SIGKILL);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_TRUE(testing::process_runs(child));
            ::kill(child, SIGKILL);
        }
    }
}

// Reads one pid per line from `fd` until it has `count` of them.
std::vector<pid_t> read_pids(int fd, size_t count) {
    std::vector<pid_t> pids;
    LineReader reader(fd);
    while (pids.size() < count) {
        const auto line = reader.next_line();
        if (!line)
            break;
        pids.push_back(std::stoi(*line));
    }
    return pids;
}

TEST(ChildProcess, AGroupThatEndsWithTheLauncherEndsWholeWhenItIsKilled) {
    // A forked copy of this program stands for the launcher; what its child starts is in the
    // group, and the kernel's parent-death signal would reach only the child itself.
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t launcher = ::fork();
    ASSERT_GE(launcher, 0);
    if (launcher == 0) {
        SpawnRequest request{"/bin/sh", {"-c", "sleep 600 & echo $!; exec sleep 601"}};
        request.output = ChildStream::pipe;
        request.own_process_group = true;
        request.end_with_launcher = true;
        auto child = ChildProcess::spawn(request);
        const UniqueFd output = child->take_output();
        const std::string pids = std::to_string(child->pid()) + "\n" +
                                 std::to_string(read_pids(output.get(), 1).at(0)) + "\n";
        (void)!::write(report[1], pids.data(), pids.size());
        ::pause();
        _exit(0);
    }
    ::close(report[1]);
    const UniqueFd from_launcher(report[0]);
    const std::vector<pid_t> pids = read_pids(from_launcher.get(), 2);
    ::kill(launcher, SIGKILL);
    int status = 0;
    ::waitpid(launcher, &status, 0);
    ASSERT_EQ(pids.size(), 2u);
    for (const pid_t pid : pids) {
        const bool ended = testing::stops_running_within(pid, std::chrono::seconds(5));
        EXPECT_TRUE(ended) << pid << " outlived the killed launcher";
        if (!ended)
            ::kill(pid, SIGKILL);
    }
}

TEST(ChildProcess, AGuardedGroupOutlivesItsReapedLeaderUntilItIsEnded) {
    SpawnRequest request{"/bin/sh", {"-c", "sleep 600 & echo $!"}};
    request.output = ChildStream::pipe;
    request.own_process_group = true;
    request.end_with_launcher = true;
    auto child = ChildProcess::spawn(request);
    const UniqueFd output = child->take_output();
    const std::vector<pid_t> started = read_pids(output.get(), 1);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(child->wait().exit_code(), 0);

    EXPECT_TRUE(child->group_has_others());
    EXPECT_TRUE(testing::process_runs(started[0]));
    child->kill();  // the leader is reaped; the group is still ours
    EXPECT_TRUE(testing::stops_running_within(started[0], std::chrono::seconds(5)));
    EXPECT_FALSE(child->group_has_others());
    child->end_group();
}

TEST(ChildProcess, AnEndedChildLeftUnreapedStillLetsItsGroupBeEnded) {
    // The child ends at once; what it started lives on in its process group.
    SpawnRequest request{"/bin/sh", {"-c", "sleep 600 & echo $!"}};
    request.output = ChildStream::pipe;
    request.own_process_group = true;
    auto child = ChildProcess::spawn(request);
    UniqueFd output = child->take_output();
    LineReader reader(output.get());
    const auto line = reader.next_line();
    ASSERT_TRUE(line.has_value());
    const pid_t grandchild = std::stoi(*line);

    EXPECT_EQ(child->wait_until_ended().exit_code(), 0);
    EXPECT_TRUE(testing::process_runs(grandchild));
    child->kill();
    EXPECT_TRUE(testing::stops_running_within(grandchild, std::chrono::seconds(5)));
    EXPECT_EQ(child->wait().exit_code(), 0);
}

TEST(ChildProcess, AGuardIsThereFirstIgnoresEverySignalButKillAndEndsItsGroupWithTheLauncher) {
    // The group's program signals its own group with everything it can and leaves a worker that
    // ignores all of it; with "stop" it stops the guard as well. A forked copy of this program
    // stands for the launcher and is then killed outright.
    for (const char* mode : {"run", "stop"}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        const std::filesystem::path record = dir.path() / "group.record";
        const pid_t launcher = ::fork();
        ASSERT_GE(launcher, 0);
        if (launcher == 0) {
            SpawnRequest request{"/usr/bin/python3",
                                 {testing::signal_own_group_program(), record.string(), mode}};
            request.own_process_group = true;
            request.end_with_launcher = true;
            try {
                const auto child = ChildProcess::spawn(request);
                while (true)
                    ::pause();
            } catch (...) {
            }
            _exit(1);
        }
        const std::vector<pid_t> pids =
            testing::wait_for_group_record(record, std::chrono::seconds(30));
        const std::optional<ProcessStat> worker =
            pids.empty() ? std::nullopt : read_live_process_stat(pids[0]);
        // The stop takes hold once the guard runs again; the launcher dies after that, as the
        // kernel continues a stopped guard only when its group is orphaned.
        const bool stopped =
            std::string_view(mode) != "stop" ||
            (pids.size() == 2 && testing::is_stopped_within(pids[1], std::chrono::seconds(30)));
        ::kill(launcher, SIGKILL);
        ::waitpid(launcher, nullptr, 0);
        ASSERT_TRUE(worker.has_value()) << "the program never reported";
        // Its guard, and nothing else, was in the group before the program ran.
        ASSERT_EQ(pids.size(), 2u);
        const pid_t guard = pids[1];
        EXPECT_TRUE(stopped) << "the guard never stopped";
        EXPECT_EQ(testing::process_name(guard), "veltrin-guard");
        EXPECT_EQ(testing::ignored_signals(guard), testing::every_catchable_signal());

        for (const pid_t pid : {worker->group, pids[0], guard}) {
            const bool ended = testing::stops_running_within(pid, std::chrono::seconds(5));
            EXPECT_TRUE(ended) << pid << " outlived the killed launcher";
            if (!ended)
                ::kill(pid, SIGKILL);
        }
    }
}

TEST(ChildProcess, ABoundedWaitGivesUpOnAChildThatCannotBeReapedYet) {
    auto child = ChildProcess::spawn(SpawnRequest{"/bin/sleep", {"600"}});
    testing::Tracer tracer(child->pid());
    const bool traced = tracer.attached();
    child->kill();
    if (traced) {
        EXPECT_FALSE(child->wait_for(std::chrono::milliseconds(300)).has_value());
    }
    tracer.let_go();
    ASSERT_TRUE(traced) << "the tracer could not attach";
    const auto status = child->wait_for(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->signal(), SIGKILL);
}

TEST(ChildProcess, KillReachesAChildThatLeftItsGroup) {
    // The child moves itself into this program's group; its own group then holds only the guard.
    SpawnRequest request{
        "/usr/bin/python3",
        {"-c",
         "import os, time; os.setpgid(0, os.getpgid(os.getppid())); print(flush=True); "
         "time.sleep(600)"}};
    request.output = ChildStream::pipe;
    request.own_process_group = true;
    request.end_with_launcher = true;
    auto child = ChildProcess::spawn(request);
    const UniqueFd output = child->take_output();
    LineReader reader(output.get());
    ASSERT_TRUE(reader.next_line().has_value());
    child->kill();
    const auto status = child->wait_for(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value()) << "the child that left its group was not killed";
    EXPECT_EQ(status->signal(), SIGKILL);
}

}  // namespace
}  // namespace veltrin
