#include "host/worker_pool.h"

#include <memory>
#include <thread>

#include "common/thread_name.h"

namespace veltrin {

namespace {

// Deliberately never destroyed: detached workers wait on its condition variable until the
// process ends, and destroying a condition variable with waiters blocks forever.
WorkerPool& lasting_pool(std::string name, size_t max_threads, size_t max_waiting) {
    return *std::make_unique<WorkerPool>(std::move(name), max_threads, max_waiting).release();
}

}  // namespace

WorkerPool& WorkerPool::shared() {
    static WorkerPool& pool = lasting_pool("veltrin-pool", kSharedThreads, kSharedWaiting);
    return pool;
}

WorkerPool& WorkerPool::long_waits() {
    static WorkerPool& pool = lasting_pool("veltrin-wait", kLongWaitThreads, kLongWaitWaiting);
    return pool;
}

WorkerPool::WorkerPool(std::string thread_name, size_t max_threads, size_t max_waiting)
    : thread_name_(std::move(thread_name)), max_threads_(max_threads), max_waiting_(max_waiting) {}

bool WorkerPool::submit(std::function<void()> task) {
    bool start_worker = false;
    {
        std::lock_guard guard(mutex_);
        // Idle workers and those still starting each take one of the queued tasks.
        const size_t available = idle_ + starting_;
        if (available <= tasks_.size()) {
            if (threads_ < max_threads_) {
                start_worker = true;
                ++threads_;
                ++starting_;
            } else if (tasks_.size() - available >= max_waiting_) {
                return false;
            }
        }
        tasks_.push_back(std::move(task));
    }
    if (start_worker) {
        std::thread([this] { run_worker(); }).detach();
    } else {
        wake_.notify_one();
    }
    return true;
}

void WorkerPool::run_worker() {
    name_this_thread(thread_name_);
    std::unique_lock lock(mutex_);
    --starting_;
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
