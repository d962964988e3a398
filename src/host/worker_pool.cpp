#include "host/worker_pool.h"

#include <memory>
#include <thread>

#include "common/thread_name.h"

namespace veltrin {

WorkerPool& WorkerPool::shared() {
    // Deliberately never destroyed: detached workers wait on its condition variable until the
    // process ends, and destroying a condition variable with waiters blocks forever.
    static WorkerPool* const pool = std::make_unique<WorkerPool>().release();
    return *pool;
}

void WorkerPool::submit(std::function<void()> task) {
    bool start_worker = false;
    {
        std::lock_guard guard(mutex_);
        tasks_.push_back(std::move(task));
        // Each queued task needs its own idle worker; start one when there are too few.
        if (idle_ < tasks_.size())
            start_worker = true;
    }
    if (start_worker) {
        std::thread([this] { run_worker(); }).detach();
    } else {
        wake_.notify_one();
    }
}

void WorkerPool::run_worker() {
    name_this_thread("veltrin-pool");
    std::unique_lock lock(mutex_);
    while (true) {
        while (tasks_.empty()) {
            ++idle_;
            wake_.wait(lock);
            --idle_;
        }
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

}  // namespace veltrin
