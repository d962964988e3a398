#include "platform/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/os_error.h"
#include "platform/group_guard.h"

extern char** environ;

namespace veltrin {

namespace {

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

// A copy above the standard streams: the child moves its streams into 0 to 2 one after the other,
// and must not overwrite one source with another.
UniqueFd above_standard_streams(UniqueFd fd) {
    if (fd.get() > STDERR_FILENO)
        return fd;
    const int copy = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (copy < 0)
        throw OsError(errno);
    return UniqueFd(copy);
}

enum class Flow { to_child, from_child };

struct PlannedStream {
    UniqueFd child_end;   // what becomes the child's stream; none to inherit ours
    UniqueFd parent_end;  // our end of a pipe
};

PlannedStream plan_stream(ChildStream mode, Flow flow) {
    switch (mode) {
        case ChildStream::inherit:
            return {};
        case ChildStream::discard: {
            const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            if (null < 0)
                throw OsError(errno);
            return {above_standard_streams(UniqueFd(null)), {}};
        }
        case ChildStream::pipe: {
            Pipe pipe = make_pipe();
            if (flow == Flow::from_child)
                return {above_standard_streams(std::move(pipe.write_end)),
                        std::move(pipe.read_end)};
            return {above_standard_streams(std::move(pipe.read_end)), std::move(pipe.write_end)};
        }
    }
    return {};
}

// Our environment with `extra` set on top; the strings back the pointers handed to the child.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [extra_name, value] : extra)
            replaced = replaced || extra_name == name;
        if (!replaced)
            entries.emplace_back(text);
    }
    for (const auto& [name, value] : extra)
        entries.push_back(name + "=" + value);
    return entries;
}

// The files to try in turn, as execvp would: the program itself when it holds a slash or no
// search is asked for, else the program in each folder of our PATH. Worked out before the child
// exists, because the child may not allocate.
std::vector<std::string> executable_candidates(const std::string& program, bool search_path) {
    if (!search_path || program.find('/') != std::string::npos)
        return {program};
    const char* path = std::getenv("PATH");
    const std::string_view folders = path != nullptr ? path : "/bin:/usr/bin";
    std::vector<std::string> candidates;
    size_t start = 0;
    while (true) {
        const size_t colon = std::min(folders.find(':', start), folders.size());
        const std::string_view folder = folders.substr(start, colon - start);
        // An empty entry stands for the current folder.
        candidates.push_back(folder.empty() ? program : std::string(folder) + "/" + program);
        if (colon == folders.size())
            break;
        start = colon + 1;
    }
    return candidates;
}

// Everything the child needs, prepared by the parent: between clone and exec the child shares
// our memory and may only make system calls.
struct ChildPlan {
    char* const* candidates = nullptr;  // null-terminated
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    std::array<int, 3> streams{-1, -1, -1};  // moved into 0, 1 and 2; -1 keeps ours
    const char* working_directory = nullptr;
    bool own_process_group = false;
    pid_t join_group = 0;  // the group to become a member of; none when 0
    int death_signal = 0;
    pid_t expected_parent = 0;
    volatile int error = 0;  // set by the child when it fails before exec
};

[[noreturn]] __attribute__((no_sanitize("address", "undefined"))) void child_fails(ChildPlan& plan,
                                                                                   int error) {
    plan.error = error;
    _exit(127);
}

void close_from(int lowest) {
    if (::syscall(SYS_close_range, lowest, ~0U, 0) == 0)
        return;
    rlimit limit{};
    const rlim_t highest =
        ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur
                                                                                   : 65536;
    for (rlim_t fd = static_cast<rlim_t>(lowest); fd < highest; ++fd)
        ::close(static_cast<int>(fd));
}

// Runs in the child, on a stack of its own, while the parent's thread is suspended. Every signal
// is blocked on entry; handlers are reset before the mask opens, so none of ours can run here.
__attribute__((no_sanitize("address", "undefined"))) int child_main(void* data) {
    ChildPlan& plan = *static_cast<ChildPlan*>(data);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        ::sigaction(signal_number, &default_action, nullptr);  // fails harmlessly for some
    if (plan.death_signal != 0) {
        if (::syscall(SYS_prctl, PR_SET_PDEATHSIG, plan.death_signal, 0, 0, 0) != 0)
            child_fails(plan, errno);
        // The launcher died before the request took hold: nobody is left to signal us.
        if (::getppid() != plan.expected_parent)
            _exit(127);
    }
    if (plan.own_process_group && ::setpgid(0, 0) != 0)
        child_fails(plan, errno);
    if (plan.join_group != 0 && ::setpgid(0, plan.join_group) != 0)
        child_fails(plan, errno);
    for (int target = STDIN_FILENO; target <= STDERR_FILENO; ++target) {
        const int source = plan.streams[static_cast<size_t>(target)];
        // dup2 leaves the copy without close-on-exec, so the child keeps exactly this one.
        if (source >= 0 && ::dup2(source, target) < 0)
            child_fails(plan, errno);
    }
    close_from(STDERR_FILENO + 1);
    if (plan.working_directory != nullptr && ::chdir(plan.working_directory) != 0)
        child_fails(plan, errno);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    int error = ENOENT;
    bool denied = false;
    for (char* const* candidate = plan.candidates; *candidate != nullptr; ++candidate) {
        ::execve(*candidate, plan.argv, plan.envp);
        error = errno;
        if (error == EACCES) {
            denied = true;
            continue;
        }
        // Not found here: the next folder on the search path may have it.
        if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV &&
            error != ETIMEDOUT) {
            child_fails(plan, error);
        }
    }
    child_fails(plan, denied ? EACCES : error);
}

// The stack the child runs on until it execs.
class ChildStack {
  public:
    ChildStack() {
        base_ = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (base_ == MAP_FAILED)
            throw OsError(errno);
    }
    ~ChildStack() { ::munmap(base_, kSize); }
    ChildStack(const ChildStack&) = delete;
    ChildStack& operator=(const ChildStack&) = delete;
    void* top() const { return static_cast<char*>(base_) + kSize; }

  private:
    // Roomy: the C library's signal and exec calls, and sanitizer hooks in checked builds.
    static constexpr size_t kSize = 256 * 1024;
    void* base_ = nullptr;
};

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Starts the child that `plan` describes and waits until it has exec'd or failed. The child
// shares our memory and this thread waits as the C library's own spawn does, so nothing is copied
// however large the launcher has grown.
pid_t launch(ChildPlan& plan) {
    ChildStack stack;
    sigset_t all;
    sigfillset(&all);
    sigset_t previous;
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::clone(child_main, stack.top(), CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    const int clone_error = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0)
        throw OsError(clone_error);
    if (plan.error != 0) {
        // A program that cannot run never looks like a started child.
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        throw OsError(plan.error);
    }
    return pid;
}

void reap(pid_t pid) {
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
}

// Whether a live process other than `guard` belongs to `group`; a zombie that its new parent
// has yet to reap has ended already.
bool has_member_besides(pid_t group, pid_t guard) {
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc)
        return true;  // unknown: the group is kept
    while (const dirent* entry = ::readdir(proc.get())) {
        pid_t pid = 0;
        const char* name = entry->d_name;
        const auto [end, parse_error] = std::from_chars(name, name + std::strlen(name), pid);
        if (parse_error != std::errc() || *end != '\0' || pid == guard)
            continue;
        const std::string path = "/proc/" + std::string(name) + "/stat";
        const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file)
            continue;
        // "pid (comm) state ppid pgrp ...": the name may hold anything, so fields are counted
        // from its closing parenthesis.
        char buffer[512];
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer - 1);
        if (got <= 0)
            continue;
        buffer[got] = '\0';
        const char* name_end = std::strrchr(buffer, ')');
        char state = 0;
        long parent = 0;
        long member_of = 0;
        if (name_end != nullptr &&
            std::sscanf(name_end + 1, " %c %ld %ld", &state, &parent, &member_of) == 3 &&
            member_of == group && state != 'Z' && state != 'X')
            return true;
    }
    return false;
}

struct StartedGuard {
    pid_t pid = 0;
    UniqueFd pipe;  // the write end, the only one there is
};

// Starts the guard of `group` (see group_guard.h), a member of the group once this returns.
StartedGuard start_group_guard(pid_t group) {
    Pipe pipe = make_pipe();
    UniqueFd input = above_standard_streams(std::move(pipe.read_end));
    PlannedStream quiet = plan_stream(ChildStream::discard, Flow::from_child);

    std::vector<std::string> words = group_guard_arguments(group);
    words.insert(words.begin(), group_guard_program());
    std::vector<char*> argv = pointers_to(words);
    std::vector<std::string> candidate_texts = {group_guard_program()};
    std::vector<char*> candidates = pointers_to(candidate_texts);

    ChildPlan plan;
    plan.candidates = candidates.data();
    plan.argv = argv.data();
    plan.envp = environ;
    plan.streams = {input.get(), quiet.child_end.get(), quiet.child_end.get()};
    plan.join_group = group;
    return StartedGuard{launch(plan), std::move(pipe.write_end)};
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
    PlannedStream input = plan_stream(request.input, Flow::to_child);
    PlannedStream output = plan_stream(request.output, Flow::from_child);
    PlannedStream error = plan_stream(request.error, Flow::from_child);

    std::vector<std::string> words;
    words.reserve(request.arguments.size() + 1);
    words.push_back(request.program.string());
    words.insert(words.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv = pointers_to(words);

    std::vector<std::string> candidate_texts =
        executable_candidates(request.program.string(), request.search_path);
    std::vector<char*> candidates = pointers_to(candidate_texts);

    std::vector<std::string> environment_entries;
    std::vector<char*> envp;
    char* const* environment = environ;
    if (!request.extra_environment.empty()) {
        environment_entries = child_environment(request.extra_environment);
        envp = pointers_to(environment_entries);
        environment = envp.data();
    }

    ChildPlan plan;
    plan.candidates = candidates.data();
    plan.argv = argv.data();
    plan.envp = environment;
    plan.streams = {input.child_end.get(), output.child_end.get(), error.child_end.get()};
    const std::string working_directory =
        request.working_directory ? request.working_directory->string() : std::string();
    if (request.working_directory)
        plan.working_directory = working_directory.c_str();
    plan.own_process_group = request.own_process_group;
    if (request.end_with_launcher) {
        plan.death_signal = SIGKILL;
        plan.expected_parent = ::getpid();
    }

    const pid_t pid = launch(plan);
    auto child = std::make_unique<ChildProcess>(Token{}, pid, request.program);
    child->own_process_group_ = request.own_process_group;
    if (request.own_process_group && request.end_with_launcher) {
        // The group may not run unguarded: without its guard it could outlive us.
        try {
            StartedGuard guard = start_group_guard(pid);
            child->guard_ = guard.pid;
            child->guard_pipe_ = std::move(guard.pipe);
        } catch (const OsError&) {
            ::kill(-pid, SIGKILL);
            reap(pid);
            throw;
        }
    }
    child->output_ = std::move(output.parent_end);
    child->error_ = std::move(error.parent_end);
    return child;
}

ChildProcess::~ChildProcess() {
    end_group();
}

bool ChildProcess::group_has_others() const {
    if (guard_ == 0)
        return false;
    return has_member_besides(pid_, guard_);
}

void ChildProcess::end_group() {
    if (guard_ == 0)
        return;
    // The guard is a member and not yet reaped, so the id is still this group's.
    ::kill(-pid_, SIGKILL);
    reap(guard_);
    guard_ = 0;
    guard_pipe_ = UniqueFd();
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

ExitStatus ChildProcess::wait_until_ended() const {
    if (status_)
        return *status_;
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR)
            throw OsError(errno);
    }
    // The same status word that waitpid() would give.
    if (info.si_code == CLD_EXITED)
        return ExitStatus((info.si_status & 0xff) << 8);
    return ExitStatus((info.si_status & 0x7f) | (info.si_code == CLD_DUMPED ? 0x80 : 0));
}

void ChildProcess::kill() {
    // A reaped leader no longer holds the group's id; an unreaped guard still does.
    if (status_ && guard_ == 0)
        return;
    if (::kill(own_process_group_ ? -pid_ : pid_, SIGKILL) != 0)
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
