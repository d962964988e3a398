#pragma once
// Starting and reaping child processes. Every child gets an argument vector (never a shell), the
// default signal mask and dispositions, and no descriptor of ours beyond the three standard
// streams: GTK and WebKit open descriptors we cannot mark close-on-exec ourselves.
//
// A child is only ever waited for through its own pid, never waitpid(-1): the web engine reaps
// children of its own. Once a handle has seen its child's exit status it keeps it, so the pid
// (which the system may have handed to a new process by then) is never signalled or waited on
// again.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/os_error.h"
#include "common/unique_fd.h"

namespace veltrin {

// How a child ended, from its wait status.
class ExitStatus {
  public:
    explicit ExitStatus(int wait_status) : wait_status_(wait_status) {}

    // The code passed to exit() when the child ended normally.
    std::optional<int> exit_code() const;
    // The signal that ended the child.
    std::optional<int> signal() const;

  private:
    int wait_status_;
};

// Where a standard stream of the child goes.
enum class ChildStream {
    inherit,  // shares ours
    pipe,     // a pipe whose other end the handle holds until it is taken
    discard,  // /dev/null
};

struct SpawnRequest {
    std::filesystem::path program;       // also the child's argv[0]
    std::vector<std::string> arguments;  // argv[1] onwards
    bool search_path = false;            // look a bare program name up on PATH
    ChildStream input = ChildStream::inherit;
    ChildStream output = ChildStream::inherit;
    ChildStream error = ChildStream::inherit;
    // The child's current directory; ours when empty. A folder that cannot be entered makes the
    // spawn fail like a missing program.
    std::optional<std::filesystem::path> working_directory{};
    // Variables set for the child on top of our own environment.
    std::vector<std::pair<std::string, std::string>> extra_environment{};
    // The child leads a process group of its own, and kill() ends that whole group: whatever the
    // child starts goes with it, and a signal from the terminal to our group does not reach it.
    bool own_process_group = false;
    // The kernel kills the child with SIGKILL when the launcher dies, however it dies (killed,
    // crashed, display gone), so a child never outlives it. The kernel ties this to the thread
    // that spawns the child: spawn from a thread that lives at least as long as the child should.
    // With `own_process_group` too, the whole group ends with the launcher: a guard process
    // (group_guard.h) is born into the group before the child runs its program and kills the
    // group once the launcher is gone, and the handle keeps the group's id until it is dropped,
    // after the child itself has been reaped as well.
    bool end_with_launcher = false;
};

// The guard of a group that must end with the launcher could not be started; the program was
// not run.
class GuardStartError : public OsError {
  public:
    explicit GuardStartError(int error_number) : OsError(error_number) {}
};

class ChildProcess {
    struct Token {
        explicit Token() = default;
    };

  public:
    // Starts the child. A program that cannot be executed (missing, not executable, not a
    // program) throws OsError just as a failure to create the process does; a guard that cannot
    // be started throws GuardStartError, and the program is not run.
    static std::unique_ptr<ChildProcess> spawn(const SpawnRequest& request);

    // Only spawn() makes handles.
    ChildProcess(Token, pid_t pid, std::filesystem::path program)
        : pid_(pid), program_(std::move(program)) {}
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Leaves the child itself alone unless it is in a guarded group (see
    // SpawnRequest::end_with_launcher): that whole group is killed, the child included if it is
    // still a member, and its guard reaped, waiting a bounded time. An unreaped child stays a
    // zombie once it ends.
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    // The program as it was started, which is also the first word of its command line.
    const std::filesystem::path& program() const { return program_; }

    // The parent's end of a piped stream; empty when the stream is not piped or already taken.
    UniqueFd take_output() { return std::move(output_); }
    UniqueFd take_error() { return std::move(error_); }

    // None while the child runs. Throws OsError when the status cannot be queried.
    std::optional<ExitStatus> try_wait();
    // Blocks until the child has ended. Throws OsError when it cannot be waited for.
    ExitStatus wait();
    // Waits up to `limit` for the child to end and reaps it; none when it has not ended by then
    // or cannot be reaped yet. Throws OsError when it cannot be waited for.
    std::optional<ExitStatus> wait_for(std::chrono::milliseconds limit);
    // Blocks until the child has ended but leaves it unreaped: its pid, and so the id of its
    // process group, stays reserved, and kill() still reaches whatever is left of the group.
    // wait() or try_wait() reaps it afterwards at once. Throws OsError.
    ExitStatus wait_until_ended() const;
    // Sends SIGKILL to the child, and to its whole process group when it has one, unless the
    // child's exit status is already known: until it is reaped the child's pid, and so the group's
    // id, cannot belong to anyone else. The child is signalled itself too, in case it has left its
    // group. A guarded group is signalled even after the child was reaped, for its guard holds
    // the id. Throws OsError.
    void kill();

    // Whether the guarded group still holds a live process besides its guard: something the
    // child started and left running, or the child itself. False for an unguarded child.
    bool group_has_others() const;
    // Waits up to `limit` until a guarded group holds nothing but its guard; whether it does.
    // True at once for an unguarded child.
    bool wait_until_group_has_only_its_guard(std::chrono::milliseconds limit) const;
    // Kills what is left of a guarded group and reaps its guard, waiting a bounded time; nothing
    // for an unguarded child. Afterwards kill() signals the group only while the child itself is
    // unreaped, as it does for an unguarded child.
    void end_group();
    // As end_group(), waiting for the guard until `deadline`; whether it was reaped (true for an
    // unguarded child). A guard not reaped by then is still the handle's, and a later call kills
    // the group again and waits for it anew.
    bool end_group_by(std::chrono::steady_clock::time_point deadline);

  private:
    pid_t pid_;
    std::filesystem::path program_;
    bool own_process_group_ = false;
    UniqueFd output_;
    UniqueFd error_;
    std::optional<ExitStatus> status_;
    pid_t guard_ = 0;      // the group's guard while it is unreaped
    UniqueFd guard_pipe_;  // its end is what tells the guard that the launcher is gone
};

// Starts a program and waits for it to end.
ExitStatus run_to_completion(const SpawnRequest& request);

struct CapturedRun {
    ExitStatus status;
    std::string output;  // everything the program wrote to its standard output
};

// Starts a program with its standard output piped (whatever `request.output` says), reads the
// output to its end and waits for the program. Throws OsError as spawn() does.
CapturedRun run_and_capture(SpawnRequest request);

}  // namespace veltrin
