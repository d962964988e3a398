#pragma once
// The worker pool of the asynchronous commands. A sign-in may wait 300 seconds and a download
// many minutes, so the pool never makes a task wait for a busy worker: when none is idle it
// starts another thread. Idle workers are reused.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace veltrin {

class WorkerPool {
  public:
    // The one pool of the process; its threads are detached and end with the process.
    static WorkerPool& shared();

    void submit(std::function<void()> task);

  private:
    void run_worker();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    size_t idle_ = 0;
};

}  // namespace veltrin
