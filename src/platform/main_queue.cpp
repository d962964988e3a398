#include "platform/main_queue.h"

#include <glib.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace veltrin {

namespace {

struct Queue {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    bool drain_scheduled = false;
};

Queue& queue() {
    // Never destroyed: reader and worker threads may still post while the process ends.
    static Queue* const instance = std::make_unique<Queue>().release();
    return *instance;
}

gboolean drain(gpointer) {
    Queue& q = queue();
    while (true) {
        std::function<void()> task;
        {
            std::lock_guard guard(q.mutex);
            if (q.tasks.empty()) {
                q.drain_scheduled = false;
                return G_SOURCE_REMOVE;
            }
            task = std::move(q.tasks.front());
            q.tasks.pop_front();
        }
        task();
    }
}

}  // namespace

void post_to_main_loop(std::function<void()> task) {
    Queue& q = queue();
    bool schedule = false;
    {
        std::lock_guard guard(q.mutex);
        q.tasks.push_back(std::move(task));
        schedule = !q.drain_scheduled;
        q.drain_scheduled = true;
    }
    // Always deferred, also on the main thread, so a task never runs inside its poster.
    if (schedule)
        g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
}

namespace {
std::atomic<std::thread::id> main_thread_id{};
}  // namespace

void set_main_thread() {
    main_thread_id.store(std::this_thread::get_id());
}

bool on_main_thread() {
    return main_thread_id.load() == std::this_thread::get_id();
}

void run_on_main(std::function<void()> task) {
    if (on_main_thread())
        task();
    else
        post_to_main_loop(std::move(task));
}

}  // namespace veltrin
