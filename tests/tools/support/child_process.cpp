/*
 * Starts a program by posix_spawn with input from /dev/null, its output and error into two pipes,
 * and the test's environment with the given entries replacing those of the same name. pump moves
 * what the pipes hold into out_ and err_, read_until repeats it until a predicate holds or a
 * deadline passes, and wait drains the pipes before polling for the status. Once reaped_ is set,
 * signal, running and the destructor leave the process id alone.
 */
#include "tools/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace veltrin::tools_test {
namespace {

using Clock = std::chrono::steady_clock;

// An override replaces each inherited entry with the same name, the text before the first '=', and
// overrides go last in their given order, so PATH=/x drops the inherited PATH.
std::vector<std::string> merged_environment(const std::vector<std::string>& overrides) {
    auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string existing = *entry;
        bool replaced = false;
        for (const auto& override_entry : overrides) {
            replaced = replaced || name_of(override_entry) == name_of(existing);
        }
        if (!replaced)
            result.push_back(existing);
    }
    result.insert(result.end(), overrides.begin(), overrides.end());
    return result;
}

// The pointers aim into the strings, so the vector must stay alive and unchanged until posix_spawn
// has used them.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

void close_fd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment) {
    int out_pipe[2];
    int err_pipe[2];
    // O_CLOEXEC keeps all four pipe ends out of the child; the copies dup2 makes on descriptors 1
    // and 2 lack the flag, so only those stay open there.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);

    std::vector<std::string> arguments = argv;
    std::vector<std::string> variables = merged_environment(environment);
    auto argument_pointers = pointers_to(arguments);
    auto variable_pointers = pointers_to(variables);
    // posix_spawn returns an error number rather than setting errno, and takes the first argument
    // as a path without a PATH search.
    const int error = ::posix_spawn(&pid_, arguments.front().c_str(), &actions, nullptr,
                                    argument_pointers.data(), variable_pointers.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    if (error != 0) {
        close_fd(out_fd_);
        close_fd(err_fd_);
        throw std::runtime_error("cannot start " + argv.front() + ": " + std::strerror(error));
    }
}

ChildProcess::~ChildProcess() {
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    close_fd(out_fd_);
    close_fd(err_fd_);
}

bool ChildProcess::pump(std::chrono::milliseconds timeout) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (out_fd_ < 0 && err_fd_ < 0)
        return false;
    // A timeout or poll error returns true, so read_until goes on and checks its deadline.
    if (::poll(fds, 2, static_cast<int>(timeout.count())) <= 0)
        return true;
    std::string* buffers[2] = {&out_, &err_};
    int* descriptors[2] = {&out_fd_, &err_fd_};
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0)
            continue;
        char chunk[65536];
        const ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
        if (got > 0) {
            buffers[i]->append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            close_fd(*descriptors[i]);
        }
    }
    return out_fd_ >= 0 || err_fd_ >= 0;
}

bool ChildProcess::read_until(const std::function<bool()>& done,
                              std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        // With both pipes closed nothing more can arrive, so the predicate gets one last look.
        if (!pump(left))
            return done();
    }
    return true;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // Draining first, until the pipes close or the timeout passes, lets a child blocked on a full
    // pipe go on and exit; the status is then polled every 10 ms up to the same deadline.
    read_until([] { return false; }, timeout);
    while (!reaped_) {
        int status = 0;
        const pid_t result = ::waitpid(pid_, &status, WNOHANG);
        if (result == pid_) {
            reaped_ = true;
            return status;
        }
        if (Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

bool ChildProcess::running() const {
    siginfo_t info{};
    if (reaped_ ||
        ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return false;
    }
    return info.si_pid == 0;
}

void ChildProcess::signal(int number) const {
    // Once reaped, the id may belong to another process, so no signal is sent.
    if (!reaped_)
        ::kill(pid_, number);
}

}  // namespace veltrin::tools_test
