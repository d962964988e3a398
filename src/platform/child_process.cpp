#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_error.h"

extern char** environ;

namespace veltrin {

namespace {

void check(int error_number) {
    if (error_number != 0)
        throw OsError(error_number);
}

class SpawnAttributes {
  public:
    SpawnAttributes() { check(posix_spawnattr_init(&attr_)); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attr_; }

  private:
    posix_spawnattr_t attr_;
};

class FileActions {
  public:
    FileActions() { check(posix_spawn_file_actions_init(&actions_)); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

Pipe make_pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw OsError(errno);
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

enum class Flow { to_child, from_child };

// Sets up one standard stream of the child; answers the parent's end of a pipe. The child's end
// is kept in `child_ends` until the spawn is over, then closed in the parent.
UniqueFd plan_stream(FileActions& actions, ChildStream mode, int target, Flow flow,
                     std::vector<UniqueFd>& child_ends) {
    switch (mode) {
        case ChildStream::inherit:
            return {};
        case ChildStream::discard:
            check(posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", O_RDWR, 0));
            return {};
        case ChildStream::pipe: {
            Pipe pipe = make_pipe();
            // dup2 leaves the copy without close-on-exec, so the child keeps exactly this one.
            const bool parent_reads = flow == Flow::from_child;
            UniqueFd& child_end = parent_reads ? pipe.write_end : pipe.read_end;
            check(posix_spawn_file_actions_adddup2(actions.get(), child_end.get(), target));
            child_ends.push_back(std::move(child_end));
            return parent_reads ? std::move(pipe.read_end) : std::move(pipe.write_end);
        }
    }
    return {};
}

}  // namespace

std::optional<int> ExitStatus::exit_code() const {
    if (!WIFEXITED(wait_status_))
        return std::nullopt;
    return WEXITSTATUS(wait_status_);
}

std::optional<int> ExitStatus::signal() const {
    if (!WIFSIGNALED(wait_status_))
        return std::nullopt;
    return WTERMSIG(wait_status_);
}

std::unique_ptr<ChildProcess> ChildProcess::spawn(const SpawnRequest& request) {
    SpawnAttributes attributes;
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    check(posix_spawnattr_setsigmask(attributes.get(), &none));
    check(posix_spawnattr_setsigdefault(attributes.get(), &all));
    check(
        posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

    FileActions actions;
    std::vector<UniqueFd> child_ends;
    plan_stream(actions, request.input, STDIN_FILENO, Flow::to_child, child_ends);
    UniqueFd output =
        plan_stream(actions, request.output, STDOUT_FILENO, Flow::from_child, child_ends);
    UniqueFd error =
        plan_stream(actions, request.error, STDERR_FILENO, Flow::from_child, child_ends);
    check(posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1));

    std::vector<std::string> words;
    words.reserve(request.arguments.size() + 1);
    words.push_back(request.program.string());
    words.insert(words.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // glibc starts the child with vfork semantics and reports a failed exec as the result of
    // posix_spawn itself, so a program that cannot run never looks like a started child.
    pid_t pid = -1;
    const int result =
        request.search_path
            ? posix_spawnp(&pid, argv[0], actions.get(), attributes.get(), argv.data(), environ)
            : posix_spawn(&pid, argv[0], actions.get(), attributes.get(), argv.data(), environ);
    check(result);

    auto child = std::make_unique<ChildProcess>(Token{}, pid, request.program);
    child->output_ = std::move(output);
    child->error_ = std::move(error);
    return child;
}

std::optional<ExitStatus> ChildProcess::try_wait() {
    if (status_)
        return status_;
    int wait_status = 0;
    pid_t result;
    do {
        result = waitpid(pid_, &wait_status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result < 0)
        throw OsError(errno);
    if (result == 0)
        return std::nullopt;
    status_ = ExitStatus(wait_status);
    return status_;
}

ExitStatus ChildProcess::wait() {
    if (status_)
        return *status_;
    int wait_status = 0;
    pid_t result;
    do {
        result = waitpid(pid_, &wait_status, 0);
    } while (result < 0 && errno == EINTR);
    if (result < 0)
        throw OsError(errno);
    status_ = ExitStatus(wait_status);
    return *status_;
}

void ChildProcess::kill() {
    if (status_)
        return;
    if (::kill(pid_, SIGKILL) != 0)
        throw OsError(errno);
}

ExitStatus run_to_completion(const SpawnRequest& request) {
    return ChildProcess::spawn(request)->wait();
}

CapturedRun run_and_capture(SpawnRequest request) {
    request.output = ChildStream::pipe;
    const std::unique_ptr<ChildProcess> child = ChildProcess::spawn(request);
    const UniqueFd output = child->take_output();
    std::string text;
    char buffer[4096];
    while (true) {
        const ssize_t count = ::read(output.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;  // the end, or a read error: the exit status tells the rest
        text.append(buffer, static_cast<size_t>(count));
    }
    return CapturedRun{child->wait(), std::move(text)};
}

}  // namespace veltrin
