// The guard of a group that ends with the launcher, as a guarded spawn starts it: there before the
// group's program runs, holding nothing of the launcher's, queueing no signal, and no failure to
// start one that outlasts the spawn it failed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/os_error.h"
#include "platform/child_process.h"
#include "platform/process_table.h"
#include "support/group_record.h"
#include "support/process_state.h"
#include "support/refused_call.h"
#include "support/temp_dir.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

SpawnRequest guarded(std::filesystem::path program, std::vector<std::string> arguments) {
    SpawnRequest request{std::move(program), std::move(arguments)};
    request.own_process_group = true;
    request.end_with_launcher = true;
    return request;
}

// The guard of a running child's group: the one other member.
pid_t guard_of(const ChildProcess& child) {
    std::vector<pid_t> others = live_group_members(child.pid());
    std::erase(others, child.pid());
    return others.size() == 1 ? others[0] : 0;
}

// A field of /proc/<pid>/status that holds a mask in hexadecimal.
unsigned long long status_mask(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":"))
            return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    }
    ADD_FAILURE() << "no " << field << " for " << pid;
    return ~0ULL;
}

// While it lives, this process can open no more descriptors: its limit is lowered to the ones it
// has open. `error` says why that could not be done.
struct NoDescriptorToSpare {
    NoDescriptorToSpare() {
        const int lowest_free = ::dup(STDIN_FILENO);
        if (lowest_free < 0) {
            error = "no descriptor to start from";
            return;
        }
        ::close(lowest_free);
        ::getrlimit(RLIMIT_NOFILE, &saved);
        rlimit lowered = saved;
        lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
        if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0)
            error = "the limit could not be lowered";
    }
    ~NoDescriptorToSpare() {
        if (error.empty())
            ::setrlimit(RLIMIT_NOFILE, &saved);
    }
    NoDescriptorToSpare(const NoDescriptorToSpare&) = delete;
    NoDescriptorToSpare& operator=(const NoDescriptorToSpare&) = delete;

    rlimit saved{};
    std::string error;
};

std::vector<std::string> open_descriptors(pid_t pid) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(GuardedSpawn, TheGuardHasStartedItsProgramBeforeTheGroupsProgramRuns) {
    // The recorder looks at its group as its very first act. Run many times: a guard started
    // alongside the program rather than before it would be missing, or not yet its own program,
    // in some of them.
    TempDir dir;
    for (int run = 0; run < 40; ++run) {
        SCOPED_TRACE(run);
        const fs::path record = dir.path() / ("members-" + std::to_string(run));
        const auto child =
            ChildProcess::spawn(guarded(VELTRIN_GROUP_MEMBERS_PATH, {record.string()}));
        ASSERT_EQ(child->wait().exit_code(), 0);
        std::ifstream file(record);
        std::vector<std::string> members;
        for (std::string line; std::getline(file, line);)
            members.push_back(line);
        ASSERT_EQ(members.size(), 1u) << "the group held more or less than its guard";
        std::istringstream member(members[0]);
        pid_t pid = 0;
        std::string program;
        member >> pid;
        std::getline(member >> std::ws, program);
        EXPECT_TRUE(program.starts_with("/memfd:veltrin-guard")) << members[0];
    }
}

TEST(GuardedSpawn, TheGuardHoldsNoDescriptorOfTheLaunchersAndQueuesNoSignal) {
    // A descriptor without close-on-exec, as a library might leave one; and the spawning thread
    // blocks signals, as the launcher's threads do.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    sigset_t blocked;
    sigfillset(&blocked);
    sigset_t previous;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
    std::unique_ptr<ChildProcess> child;
    try {
        child = ChildProcess::spawn(guarded("/bin/sleep", {"600"}));
    } catch (const OsError& e) {
        ADD_FAILURE() << e.what();
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(leaked);
    ASSERT_NE(child, nullptr);
    const pid_t guard = guard_of(*child);
    ASSERT_GT(guard, 0);

    EXPECT_EQ(open_descriptors(guard), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(status_mask(guard, "SigBlk"), 0u);
    // Ignored and not blocked, a signal is thrown away as it is sent: none is left pending.
    for (int sent = 0; sent < 1000; ++sent)
        ASSERT_EQ(::kill(guard, SIGRTMIN), 0);
    ASSERT_EQ(::kill(guard, SIGUSR1), 0);
    EXPECT_EQ(status_mask(guard, "SigPnd"), 0u);
    EXPECT_EQ(status_mask(guard, "ShdPnd"), 0u);
    EXPECT_EQ(testing::ignored_signals(guard), testing::every_catchable_signal());
    child->kill();
    child->wait();
}

TEST(GuardedSpawn, AFailedSpawnLeavesNoProcessBehind) {
    // The guard starts before the program is looked for; the program is missing.
    TempDir dir;
    std::vector<pid_t> before = testing::own_children();
    EXPECT_THROW(ChildProcess::spawn(guarded(dir.path() / "missing", {})), OsError);
    std::vector<pid_t> after = testing::own_children();
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before) << "the failed spawn left a process of ours, its guard maybe";
}

// "threadsafe" re-runs each test below alone in a new process, so the guard program is made
// there for the first time, under the conditions the test sets.

// Runs `body` in a death test's new process and expects it to find no fault.
void expect_no_fault_in_a_new_process(std::string (*body)()) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string fault = body();
            std::fputs(fault.c_str(), stderr);
            std::fflush(stderr);
            std::_Exit(fault.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// What is wrong with a guarded run of /bin/true; empty when it ran and exited with 0.
std::string guarded_run_fault() {
    try {
        const auto child = ChildProcess::spawn(guarded("/bin/true", {}));
        const auto code = child->wait().exit_code();
        return code == 0 ? std::string() : "the guarded program failed";
    } catch (const GuardStartError& e) {
        return std::string("the guard did not start: ") + e.what();
    } catch (const OsError& e) {
        return std::string("the spawn failed: ") + e.what();
    }
}

TEST(GuardedSpawn, AFailureToMakeTheGuardIsTriedAgainAtTheNextSpawn) {
    expect_no_fault_in_a_new_process([]() -> std::string {
        // The guard program's memory file cannot be made, on a thread of the test's own: its
        // filter must not outlive the first spawn.
        int first_error = 0;
        std::thread first_spawn([&first_error] {
            if (!testing::refuse_system_call(SYS_memfd_create, EMFILE))
                return;
            try {
                ChildProcess::spawn(guarded("/bin/true", {}))->wait();
            } catch (const GuardStartError& e) {
                first_error = e.code();
            } catch (const OsError&) {
            }
        });
        first_spawn.join();
        if (first_error != EMFILE)
            return "the first spawn did not fail to start its guard for want of descriptors";
        return guarded_run_fault();
    });
}

TEST(GuardedSpawn, ALauncherStartedWithoutStandardInputStartsGuardedGroups) {
    expect_no_fault_in_a_new_process([]() -> std::string {
        ::close(STDIN_FILENO);
        return guarded_run_fault();
    });
}

// What is wrong with the look at a guarded group that holds a leftover, made while this process
// can open no more descriptors, /proc included; empty when the group is never taken for one that
// holds only its guard.
std::string unreadable_group_fault() {
    SpawnRequest request = guarded("/bin/sh", {"-c", "sleep 120 & echo $!"});
    request.output = ChildStream::pipe;
    const auto child = ChildProcess::spawn(request);
    {
        const UniqueFd output = child->take_output();
        char line[32] = {};
        if (::read(output.get(), line, sizeof line - 1) <= 0)
            return "the group's program reported nothing";
    }
    child->wait();
    bool others = false;
    bool only_its_guard = false;
    {
        NoDescriptorToSpare no_descriptor;
        if (!no_descriptor.error.empty())
            return no_descriptor.error;
        others = child->group_has_others();
        only_its_guard = child->wait_until_group_has_only_its_guard(std::chrono::milliseconds(300));
    }
    child->kill();
    if (!others)
        return "a group that could not be looked at was said to hold nothing but its guard";
    if (only_its_guard)
        return "the wait on a group that could not be looked at saw it hold only its guard";
    return {};
}

TEST(GuardedSpawn, AGroupThatCannotBeLookedAtIsNeverTakenForEmpty) {
    expect_no_fault_in_a_new_process(unreadable_group_fault);
}

}  // namespace
}  // namespace veltrin
