#include "support/held_thread.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

namespace veltrin::testing {

namespace {

std::string first_line(const std::filesystem::path& file) {
    std::string line;
    std::getline(std::ifstream(file), line);
    return line;
}

// The call the thread whose /proc folder is `task` is blocked in: the line starts with the call's
// number and its arguments follow in hex; a running thread has "running" there, and a thread that
// is in no call, -1.
std::optional<BlockedCall> blocked_call_in(const std::filesystem::path& task) {
    std::istringstream in(first_line(task / "syscall"));
    BlockedCall call;
    if (!(in >> call.number) || call.number < 0)
        return std::nullopt;
    for (unsigned long& argument : call.arguments) {
        std::string word;
        if (!(in >> word))
            return std::nullopt;
        argument = std::strtoul(word.c_str(), nullptr, 16);
    }
    return call;
}

// In the tracer, with `thread` stopped: lets it go on, through as many calls as it makes, until
// one numbered `call` returns, and leaves it stopped there. The call that the stop interrupted,
// numbered `interrupted`, goes on as a restart_syscall, or returns without a new start. Signals
// that come meanwhile reach the thread as they would.
bool stop_when_a_call_returns(pid_t thread, long call, long interrupted) {
    long started = interrupted;
    int signal = 0;
    while (true) {
        if (::ptrace(PTRACE_SYSCALL, thread, nullptr, signal) != 0)
            return false;
        signal = 0;
        int status = 0;
        if (::waitpid(thread, &status, __WALL) != thread || !WIFSTOPPED(status))
            return false;
        if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, thread, sizeof info, &info) <= 0)
                return false;
            if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                started = static_cast<long>(info.entry.nr) == SYS_restart_syscall
                              ? interrupted
                              : static_cast<long>(info.entry.nr);
            } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && started == call) {
                return true;
            }
        } else if (status >> 16 == 0) {
            signal = WSTOPSIG(status);
        }
        // Otherwise a stop of the tracer's own making, or a group stop: it goes on.
    }
}

}  // namespace

bool is_read(const BlockedCall& call) {
    return call.number == SYS_read;
}

bool is_poll(const BlockedCall& call) {
    return call.number == SYS_poll || call.number == SYS_ppoll;
}

bool is_timed_futex_wait(const BlockedCall& call) {
    const unsigned long operation = call.arguments[1] & FUTEX_CMD_MASK;
    return call.number == SYS_futex &&
           (operation == FUTEX_WAIT || operation == FUTEX_WAIT_BITSET) && call.arguments[3] != 0;
}

std::optional<BlockedCall> blocked_call(pid_t pid, pid_t thread) {
    return blocked_call_in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread));
}

pid_t thread_blocked_in(pid_t pid, const std::string& name,
                        const std::function<bool(const BlockedCall&)>& in_call) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ignored)) {
        // The system keeps the first 15 bytes of a thread's name.
        if (first_line(task.path() / "comm") != name.substr(0, 15))
            continue;
        const std::optional<BlockedCall> call = blocked_call_in(task.path());
        if (call && in_call(*call))
            return static_cast<pid_t>(std::stol(task.path().filename().string()));
    }
    return 0;
}

bool waits_for_input(const BlockedCall& call) {
    return is_read(call) || is_poll(call);
}

pid_t thread_waiting_for_input(pid_t pid, const std::string& name,
                               std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        if (const pid_t thread = thread_blocked_in(pid, name, waits_for_input))
            return thread;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return 0;
}

HeldThread::HeldThread(pid_t thread) : HeldThread(thread, -1) {}

HeldThread::HeldThread(pid_t thread, long call) : HeldThread(thread, call, -1) {}

HeldThread::HeldThread(pid_t thread, long call, long after_call) {
    // The call the thread waits in now, which the stop interrupts: a poll that goes on as a
    // restart_syscall is still that poll, not the call to stop after.
    const std::optional<BlockedCall> waits_in = blocked_call_in("/proc/" + std::to_string(thread));
    const long interrupted = waits_in ? waits_in->number : call;
    int reports[2];
    if (::pipe2(reports, O_CLOEXEC) != 0)
        return;
    tracer_ = ::fork();
    if (tracer_ == 0) {
        // The tracer keeps none of the test's descriptors: a pipe's end must not hang on it.
        if (reports[1] > 0)
            ::close_range(0, static_cast<unsigned>(reports[1]) - 1, 0);
        ::close_range(static_cast<unsigned>(reports[1]) + 1, ~0U, 0);
        int status = 0;
        if (::ptrace(PTRACE_SEIZE, thread, nullptr, PTRACE_O_TRACESYSGOOD) != 0 ||
            ::ptrace(PTRACE_INTERRUPT, thread, nullptr, nullptr) != 0 ||
            ::waitpid(thread, &status, __WALL) != thread || !WIFSTOPPED(status))
            ::_exit(1);  // the closed pipe tells the test
        (void)!::write(reports[1], "x", 1);
        if (after_call >= 0) {
            const std::optional<BlockedCall> blocked =
                blocked_call_in("/proc/" + std::to_string(thread));
            if (!stop_when_a_call_returns(thread, after_call, blocked ? blocked->number : -1))
                ::_exit(1);
        }
        if (call >= 0) {
            // Past a first call's return the thread is in no call that a restart could resume.
            if (!stop_when_a_call_returns(thread, call, after_call >= 0 ? -1 : interrupted))
                ::_exit(1);
            (void)!::write(reports[1], "x", 1);
        }
        // The traced thread stays stopped: nothing here ever lets it go on but the tracer's end.
        while (true)
            ::pause();
    }
    ::close(reports[1]);
    reports_.reset(reports[0]);
    char byte = 0;
    const bool stopped = tracer_ > 0 && ::read(reports_.get(), &byte, 1) == 1;
    held_ = stopped && call < 0;
    if (!stopped)
        reports_.reset();
}

bool HeldThread::held(std::chrono::milliseconds limit) {
    if (held_ || !reports_)
        return held_;
    pollfd ready{reports_.get(), POLLIN, 0};
    char byte = 0;
    held_ = ::poll(&ready, 1, static_cast<int>(limit.count())) == 1 &&
            ::read(reports_.get(), &byte, 1) == 1;
    return held_;
}

void HeldThread::let_go() {
    if (tracer_ <= 0)
        return;
    ::kill(tracer_, SIGKILL);
    ::waitpid(tracer_, nullptr, 0);
    tracer_ = 0;
    reports_.reset();
    held_ = false;
}

}  // namespace veltrin::testing
