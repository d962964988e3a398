#include "platform/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// This glibc's header declares the pidfd calls without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include "common/os_error.h"
#include "platform/group_guard.h"
#include "platform/process_table.h"
#include "platform/process_waits.h"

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

// The guard of a new process group (group_guard.h), started by the group's first process from
// inside the group before that process runs its own program. Prepared by the parent, like the
// rest of the plan.
struct GuardPlan {
    void* stack_top = nullptr;
    int image = -1;  // the guard program, executed through this descriptor
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    std::array<int, 3> streams{-1, -1, -1};
    volatile int error = 0;  // set by the guard when it fails before exec
};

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
    GuardPlan* guard = nullptr;          // with own_process_group: the group's guard
    volatile int error = 0;              // set by the child when it fails before exec
    volatile bool guard_failed = false;  // the error is the guard's
    volatile pid_t guard_pid = 0;        // the guard, once it exists; our child, like this one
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

constexpr int kGuardImageFd = STDERR_FILENO + 1;
// How long a killed guard gets to end before its handle lets go of it.
constexpr auto kGuardEndWait = std::chrono::seconds(2);
// How often a group whose members cannot be watched through descriptors (too many open, or a
// kernel without them) is looked at again.
constexpr auto kUnwatchedGroupLookAgain = std::chrono::milliseconds(250);
// Asks for an executable memory file on kernels that tell executable ones from others.
#ifdef MFD_EXEC
constexpr unsigned kMfdExec = MFD_EXEC;
#else
constexpr unsigned kMfdExec = 0x0010U;
#endif

// Runs in the guard, on a stack of its own, while its group's first process waits for it to
// exec. Every signal is still blocked here; each is ignored before anything else happens, and an
// ignored signal stays ignored across exec (a disposition of SIG_DFL would end the guard). The
// raw call reaches the C library's own internal signals too, which its wrapper refuses to touch.
// The mask is emptied just before the exec, which keeps it: an ignored signal that is blocked is
// queued rather than thrown away, so signals sent to the guard would pile up against the user's
// limit of pending signals.
__attribute__((no_sanitize("address", "undefined"))) int guard_main(void* data) {
    GuardPlan& plan = *static_cast<GuardPlan*>(data);
    struct {
        void (*handler)(int);
        unsigned long flags;
        void (*restorer)();
        unsigned long mask;
    } ignore{SIG_IGN, 0, nullptr, 0};
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        ::syscall(SYS_rt_sigaction, signal_number, &ignore, nullptr, sizeof ignore.mask);
    for (int target = STDIN_FILENO; target <= STDERR_FILENO; ++target) {
        if (::dup2(plan.streams[static_cast<size_t>(target)], target) < 0) {
            plan.error = errno;
            _exit(127);
        }
    }
    // The program's descriptor stays open up to the exec, which closes it.
    if (plan.image != kGuardImageFd && ::dup3(plan.image, kGuardImageFd, O_CLOEXEC) < 0) {
        plan.error = errno;
        _exit(127);
    }
    close_from(kGuardImageFd + 1);
    // A guard lives as long as its group and must not keep a folder busy meanwhile.
    if (::chdir("/") != 0) {
        plan.error = errno;
        _exit(127);
    }
    const unsigned long no_signals = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &no_signals, nullptr, sizeof no_signals);
    ::syscall(SYS_execveat, kGuardImageFd, "", plan.argv, plan.envp, AT_EMPTY_PATH);
    plan.error = errno;
    _exit(127);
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
    if (plan.guard != nullptr) {
        // The guard is born in the new group, before the program can start anything, and belongs
        // to the launcher (CLONE_PARENT), which reaps it. Until it has exec'd this process waits.
        const pid_t guard = ::clone(guard_main, plan.guard->stack_top,
                                    CLONE_VM | CLONE_VFORK | CLONE_PARENT | SIGCHLD, plan.guard);
        if (guard < 0 || plan.guard->error != 0) {
            plan.guard_pid = guard > 0 ? guard : 0;
            plan.guard_failed = true;
            child_fails(plan, guard < 0 ? errno : plan.guard->error);
        }
        plan.guard_pid = guard;
    }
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

// Waits for a child of ours that is known to have ended or to be ending.
void reap(pid_t pid) {
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
}

// Starts the child that `plan` describes and waits until it has exec'd or failed; the child's
// pid, or -1 with `plan.error` set. The child shares our memory and this thread waits as the C
// library's own spawn does, so nothing is copied however large the launcher has grown.
pid_t launch(ChildPlan& plan) {
    ChildStack stack;
    sigset_t all;
    sigfillset(&all);
    sigset_t previous;
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::clone(child_main, stack.top(), CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    const int clone_error = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
        plan.error = clone_error;
        return -1;
    }
    if (plan.error != 0) {
        // A program that cannot run never looks like a started child.
        reap(pid);
        return -1;
    }
    return pid;
}

// The guard program, written into an anonymous in-memory file that is executed through its
// descriptor: nothing to install, nothing on disk that another program could swap, and a guard
// starts without loading a single shared library. Sealed, so its bytes can no longer change.
// The descriptor, or -errno.
int make_guard_image() {
    const std::string_view image = group_guard_image();
    int created = ::memfd_create("veltrin-guard", MFD_CLOEXEC | MFD_ALLOW_SEALING | kMfdExec);
    // Kernels before 6.3 know no MFD_EXEC; their memory files are executable anyway.
    if (created < 0 && errno == EINVAL)
        created = ::memfd_create("veltrin-guard", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (created < 0)
        return -errno;
    UniqueFd file(created);
    // A launcher started with a standard stream closed gets the file as 0, 1 or 2, where the
    // guard's own streams go before its exec.
    if (file.get() <= STDERR_FILENO) {
        file = UniqueFd(::fcntl(created, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
        if (!file)
            return -errno;
    }
    size_t written = 0;
    while (written < image.size()) {
        const ssize_t count = ::write(file.get(), image.data() + written, image.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return count < 0 ? -errno : -EIO;
        written += static_cast<size_t>(count);
    }
    ::fchmod(file.get(), 0500);
    ::fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return file.release();
}

// The guard program's descriptor, made at the first guarded spawn that succeeds in making it: a
// failure (too many open files, no memory) is the one spawn's and is tried again next time.
int guard_image_fd() {
    static std::mutex mutex;
    static int fd = -1;
    std::lock_guard lock(mutex);
    if (fd < 0) {
        const int made = make_guard_image();
        if (made < 0)
            return made;
        fd = made;
    }
    return fd;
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

    // The guard's part of the plan, for a group that must end with the launcher.
    const bool guarded = request.own_process_group && request.end_with_launcher;
    std::optional<ChildStack> guard_stack;
    Pipe guard_pipe;
    UniqueFd guard_input;
    PlannedStream guard_quiet;
    std::vector<std::string> guard_words = group_guard_arguments();
    std::vector<char*> guard_argv = pointers_to(guard_words);
    char* no_environment[] = {nullptr};
    GuardPlan guard;
    if (guarded) {
        const int image = guard_image_fd();
        if (image < 0)
            throw GuardStartError(-image);
        try {
            guard_stack.emplace();
            guard_pipe = make_pipe();
            guard_input = above_standard_streams(std::move(guard_pipe.read_end));
            guard_quiet = plan_stream(ChildStream::discard, Flow::from_child);
        } catch (const OsError& e) {
            throw GuardStartError(e.code());
        }
        guard.stack_top = guard_stack->top();
        guard.image = image;
        guard.argv = guard_argv.data();
        guard.envp = no_environment;
        guard.streams = {guard_input.get(), guard_quiet.child_end.get(),
                         guard_quiet.child_end.get()};
        plan.guard = &guard;
    }

    // Made before the child exists: once it runs, nothing may fail and leave it unguarded or
    // unreaped.
    auto child = std::make_unique<ChildProcess>(Token{}, 0, request.program);
    const pid_t pid = launch(plan);
    if (pid < 0) {
        if (plan.guard_pid > 0) {
            // The guard started but the program did not: its group is empty save for the guard.
            ::kill(plan.guard_pid, SIGKILL);
            reap(plan.guard_pid);
        }
        if (plan.guard_failed)
            throw GuardStartError(plan.error);
        throw OsError(plan.error);
    }
    child->pid_ = pid;
    child->own_process_group_ = request.own_process_group;
    child->guard_ = plan.guard_pid;
    child->guard_pipe_ = std::move(guard_pipe.write_end);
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
    const auto members = read_live_group_members(pid_);
    // A group that cannot be looked at may hold anything.
    if (!members)
        return true;
    for (const pid_t member : *members) {
        if (member != guard_)
            return true;
    }
    return false;
}

bool ChildProcess::wait_until_group_has_only_its_guard(std::chrono::milliseconds limit) const {
    if (guard_ == 0)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // Each member is pinned by a descriptor, so a pid handed on meanwhile is never waited
        // for. Whatever a member starts before it ends joins the group and is found by the next
        // look; the look after the last member has ended finds the group empty.
        std::vector<UniqueFd> members;
        const auto pids = read_live_group_members(pid_);
        // A group that cannot be looked at (too many open files) counts as one that cannot be
        // watched.
        bool unwatched = !pids;
        for (const pid_t member : pids.value_or(std::vector<pid_t>())) {
            if (member == guard_)
                continue;
            UniqueFd pidfd(static_cast<int>(::pidfd_open(member, 0)));
            if (pidfd)
                members.push_back(std::move(pidfd));
            else if (errno != ESRCH)
                unwatched = true;
        }
        if (unwatched) {
            // Nothing would wake us as that member ends: look again after a while, never in a
            // busy loop.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            std::this_thread::sleep_for(
                std::min<std::chrono::milliseconds>(left, kUnwatchedGroupLookAgain));
            continue;
        }
        if (members.empty())
            return !group_has_others();
        if (!wait_for_pidfds(members, deadline))
            return false;
    }
}

void ChildProcess::end_group() {
    // A guard that does not end within the bound (its whole machine frozen) is left to the system.
    end_group_by(std::chrono::steady_clock::now() + kGuardEndWait);
    guard_ = 0;
    guard_pipe_ = UniqueFd();
}

bool ChildProcess::end_group_by(std::chrono::steady_clock::time_point deadline) {
    if (guard_ == 0)
        return true;
    // The guard is a member and not yet reaped, so the id is still this group's.
    ::kill(-pid_, SIGKILL);
    try {
        if (!reap_by(guard_, deadline))
            return false;
    } catch (const OsError&) {
        // Not ours to wait for any more: nothing is left to reap.
    }
    guard_ = 0;
    guard_pipe_ = UniqueFd();
    return true;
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

std::optional<ExitStatus> ChildProcess::wait_for(std::chrono::milliseconds limit) {
    if (status_)
        return status_;
    if (const auto wait_status = reap_by(pid_, std::chrono::steady_clock::now() + limit))
        status_ = ExitStatus(*wait_status);
    return status_;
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
    int failure = 0;
    if (own_process_group_ && ::kill(-pid_, SIGKILL) != 0)
        failure = errno;
    // The child itself as well: it may have left its group (for its parent's, say), and until it
    // is reaped its pid cannot be anyone else's.
    if (!status_) {
        failure = 0;
        if (::kill(pid_, SIGKILL) != 0)
            failure = errno;
    }
    if (failure != 0)
        throw OsError(failure);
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
