#pragma once
// The worker pools of the asynchronous commands.
//
// Two pools, each with a cap on its threads and on the tasks waiting for one, so nothing queues
// without bound:
// - `shared()` runs the short tasks: connection checks, model listings. Their waits are bounded
//   by the request time-outs, so a few threads keep up with any page.
// - `long_waits()` runs the tasks that may wait for minutes on something outside the launcher: a
//   browser sign-in (up to 300 seconds for the browser), a device-code step (up to 60 seconds for
//   a sign-in server), a voice download, a URL opener whose browser stays in the foreground. They
//   wait there, apart, so however many of them wait, the short tasks still find their own threads
//   free; and their own cap keeps them from taking threads without end.
// Holding a thread through such a wait is simpler than resuming the task later, and the caps make
// its cost a known few stacks.
//
// Threads are started as tasks arrive, up to the cap, and then reused.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace veltrin {

class WorkerPool {
  public:
    static constexpr size_t kSharedThreads = 4;
    static constexpr size_t kSharedWaiting = 64;
    static constexpr size_t kLongWaitThreads = 8;
    static constexpr size_t kLongWaitWaiting = 32;

    // The pools of the process; their threads are detached and end with the process.
    static WorkerPool& shared();
    static WorkerPool& long_waits();

    // `thread_name` names the threads (at most 15 bytes, as the system keeps).
    WorkerPool(std::string thread_name, size_t max_threads, size_t max_waiting);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs `task` on a worker, or keeps it until one is free. False, and the task is not taken,
    // when every thread is busy and `max_waiting` tasks already wait.
    [[nodiscard]] bool submit(std::function<void()> task);

  private:
    void run_worker();

    const std::string thread_name_;
    const size_t max_threads_;
    const size_t max_waiting_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    size_t threads_ = 0;
    size_t starting_ = 0;  // started threads that have not yet looked for a task
    size_t idle_ = 0;
};

}  // namespace veltrin
