#pragma once
// One thread of another process held stopped, as a thread the machine gives no processor time
// would be, while the rest of that process runs on: a tracer process stops it and lets it go on
// when it ends.

#include <sys/types.h>

#include <chrono>
#include <string>

namespace veltrin::testing {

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
