#include "support/held_thread.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

namespace veltrin::testing {

namespace {

std::string first_line(const std::filesystem::path& file) {
    std::string line;
    std::getline(std::ifstream(file), line);
    return line;
}

}  // namespace

pid_t thread_blocked_in_read(pid_t pid, const std::string& name, std::chrono::milliseconds limit) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    // /proc/<tid>/syscall starts with the number of the call a blocked thread is in.
    const std::string in_read = std::to_string(SYS_read) + " ";
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        std::error_code ignored;
        for (const auto& task : std::filesystem::directory_iterator(tasks, ignored)) {
            // The system keeps the first 15 bytes of a thread's name.
            if (first_line(task.path() / "comm") == name.substr(0, 15) &&
                first_line(task.path() / "syscall").starts_with(in_read))
                return static_cast<pid_t>(std::stol(task.path().filename().string()));
        }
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
