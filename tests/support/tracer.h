#pragma once
// A process that traces another one and never waits for it: the traced process's end is then
// held back from its parent until the tracer goes, as the end of a process stuck in the kernel
// would be held back for good.

#include <sys/types.h>

namespace veltrin::testing {

class Tracer {
  public:
    explicit Tracer(pid_t traced);
    ~Tracer() { let_go(); }
    Tracer(const Tracer&) = delete;
    Tracer& operator=(const Tracer&) = delete;

    // Whether the tracer attached.
    bool attached() const { return attached_; }
    // Ends the tracer, which hands the traced process's end back to its parent.
    void let_go();

  private:
    pid_t tracer_ = 0;
    bool attached_ = false;
};

}  // namespace veltrin::testing
