#pragma once
// One thread of another process held stopped, as a thread the machine gives no processor time
// would be, while the rest of that process runs on: a tracer process stops it and lets it go on
// when it ends. And where to find such a thread: by its name and the system call it is blocked in.

#include <sys/types.h>

#include <array>
#include <chrono>
#include <functional>
#include <string>

namespace veltrin::testing {

// The system call a thread is blocked in, as /proc/<pid>/task/<tid>/syscall tells it.
struct BlockedCall {
    long number = -1;
    std::array<unsigned long, 6> arguments{};
};

// Whether `call` is a read.
bool is_read(const BlockedCall& call);
// Whether `call` is a wait on a futex with a time-out, as a condition variable's wait_until() is;
// a mutex that is taken and a thread's join wait without one.
bool is_timed_futex_wait(const BlockedCall& call);

// The thread of `pid` named `name` that is blocked, right now, in a system call that `in_call`
// accepts; 0 when none is.
pid_t thread_blocked_in(pid_t pid, const std::string& name,
                        const std::function<bool(const BlockedCall&)>& in_call);

// The thread of `pid` named `name` once it is blocked in a read, or 0 when there is none within
// `limit`. Looked at every 10 ms.
pid_t thread_blocked_in_read(pid_t pid, const std::string& name, std::chrono::milliseconds limit);

class HeldThread {
  public:
    explicit HeldThread(pid_t thread);
    ~HeldThread() { let_go(); }
    HeldThread(const HeldThread&) = delete;
    HeldThread& operator=(const HeldThread&) = delete;

    // Whether the thread is held: it stopped.
    bool held() const { return held_; }
    // Ends the tracer, which lets the thread go on where it stopped.
    void let_go();

  private:
    pid_t tracer_ = 0;
    bool held_ = false;
};

}  // namespace veltrin::testing
