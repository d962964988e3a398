#pragma once
// One thread of another process held stopped, as a thread the machine gives no processor time
// would be, while the rest of that process runs on: a tracer process stops it and lets it go on
// when it ends. And where to find such a thread: by its name and the system call it is blocked in.

#include <sys/types.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "common/unique_fd.h"

namespace veltrin::testing {

// The system call a thread is blocked in, as /proc/<pid>/task/<tid>/syscall tells it.
struct BlockedCall {
    long number = -1;
    std::array<unsigned long, 6> arguments{};
};

// Whether `call` is a read.
bool is_read(const BlockedCall& call);
// Whether `call` is a wait for a descriptor to be ready (poll, ppoll).
bool is_poll(const BlockedCall& call);
// Whether `call` is a wait on a futex with a time-out, as a condition variable's wait_until() is;
// a mutex that is taken and a thread's join wait without one.
bool is_timed_futex_wait(const BlockedCall& call);

// The thread of `pid` named `name` that is blocked, right now, in a system call that `in_call`
// accepts; 0 when none is.
pid_t thread_blocked_in(pid_t pid, const std::string& name,
                        const std::function<bool(const BlockedCall&)>& in_call);

// Whether `call` waits for input: a read, or a wait for a descriptor to be ready.
bool waits_for_input(const BlockedCall& call);

// The thread of `pid` named `name` once it waits for input, or 0 when there is none within
// `limit`. Looked at every 10 ms.
pid_t thread_waiting_for_input(pid_t pid, const std::string& name, std::chrono::milliseconds limit);

// The system call the thread `thread` of `pid` is blocked in; none while it runs.
std::optional<BlockedCall> blocked_call(pid_t pid, pid_t thread);

class HeldThread {
  public:
    // Holds `thread` where it is.
    explicit HeldThread(pid_t thread);
    // Holds `thread` at the return of the system call numbered `call` (the one it is blocked in,
    // say): it goes on, through calls of other numbers, until one with that number returns, and
    // stops before it can act on the answer. A lock that the thread takes only after such a call
    // returns (a condition variable's mutex after its futex wait) is not held by it then.
    // Once the constructor returns, the thread is traced: what it waits for may come.
    HeldThread(pid_t thread, long call);
    // Holds `thread` at the return of the first call numbered `call` that it makes once a call
    // numbered `after_call` has returned, wherever it is when the constructor returns.
    HeldThread(pid_t thread, long call, long after_call);
    ~HeldThread() { let_go(); }
    HeldThread(const HeldThread&) = delete;
    HeldThread& operator=(const HeldThread&) = delete;

    // Whether the thread is held: it stopped where it was asked to, within `limit` for the
    // return of a call.
    bool held(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Ends the tracer, which lets the thread go on where it stopped.
    void let_go();

  private:
    pid_t tracer_ = 0;
    UniqueFd reports_;  // a byte from the tracer each time the thread stops where it was asked
    bool held_ = false;
};

}  // namespace veltrin::testing
