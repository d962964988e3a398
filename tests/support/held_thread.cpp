#include "support/held_thread.h"

#include <fcntl.h>
#include <linux/futex.h>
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
std::optional<BlockedCall> blocked_call(const std::filesystem::path& task) {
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

}  // namespace

bool is_read(const BlockedCall& call) {
    return call.number == SYS_read;
}

bool is_timed_futex_wait(const BlockedCall& call) {
    const unsigned long operation = call.arguments[1] & FUTEX_CMD_MASK;
    return call.number == SYS_futex &&
           (operation == FUTEX_WAIT || operation == FUTEX_WAIT_BITSET) && call.arguments[3] != 0;
}

pid_t thread_blocked_in(pid_t pid, const std::string& name,
                        const std::function<bool(const BlockedCall&)>& in_call) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ignored)) {
        // The system keeps the first 15 bytes of a thread's name.
        if (first_line(task.path() / "comm") != name.substr(0, 15))
            continue;
        const std::optional<BlockedCall> call = blocked_call(task.path());
        if (call && in_call(*call))
            return static_cast<pid_t>(std::stol(task.path().filename().string()));
    }
    return 0;
}

pid_t thread_blocked_in_read(pid_t pid, const std::string& name, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        if (const pid_t thread = thread_blocked_in(pid, name, is_read))
            return thread;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return 0;
}

HeldThread::HeldThread(pid_t thread) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return;
    tracer_ = ::fork();
    if (tracer_ == 0) {
        int status = 0;
        if (::ptrace(PTRACE_SEIZE, thread, nullptr, nullptr) != 0 ||
            ::ptrace(PTRACE_INTERRUPT, thread, nullptr, nullptr) != 0 ||
            ::waitpid(thread, &status, __WALL) != thread || !WIFSTOPPED(status))
            ::_exit(1);  // the closed pipe tells the test
        (void)!::write(ready[1], "x", 1);
        // The traced thread stays stopped: nothing here ever lets it go on but the tracer's end.
        while (true)
            ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    held_ = tracer_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
}

void HeldThread::let_go() {
    if (tracer_ <= 0)
        return;
    ::kill(tracer_, SIGKILL);
    ::waitpid(tracer_, nullptr, 0);
    tracer_ = 0;
    held_ = false;
}

}  // namespace veltrin::testing
