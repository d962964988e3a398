#include "platform/main_queue.h"

#include <glib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include "common/thinning_queue.h"

namespace veltrin {

namespace {

using Item = std::variant<std::function<void()>, EventMessage>;

struct Queue {
    std::mutex mutex;
    ThinningQueue<Item> items{kMaxThinnableEventsInMainQueue};
    bool drain_scheduled = false;
    EventBatchSink sink;  // main thread only
};

Queue& queue() {
    // Never destroyed: reader and worker threads may still post while the process ends.
    static Queue* const instance = std::make_unique<Queue>().release();
    return *instance;
}

gboolean drain(gpointer);

// Normal wakes run at default priority, next to input. A queue that outlasts its time slice goes
// on below GTK's drawing priority, so a flood never holds back a frame or a key press.
void schedule_drain(gint priority) {
    g_idle_add_full(priority, drain, nullptr, nullptr);
}

void hand_to_sink(Queue& q, std::vector<EventMessage>& batch) {
    if (batch.empty())
        return;
    if (q.sink)
        q.sink(batch);
    batch.clear();
}

gboolean drain(gpointer) {
    Queue& q = queue();
    const auto deadline = std::chrono::steady_clock::now() + kMainQueueTimeSlice;
    std::vector<EventMessage> batch;
    while (true) {
        Item item;
        {
            std::lock_guard guard(q.mutex);
            if (q.items.empty()) {
                q.drain_scheduled = false;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                // Still scheduled: a new drain is added below, after the batch is handed on.
                schedule_drain(G_PRIORITY_DEFAULT_IDLE);
                break;
            }
            // Events already waiting are taken together, under one lock.
            if (std::holds_alternative<EventMessage>(q.items.front())) {
                while (!q.items.empty() && std::holds_alternative<EventMessage>(q.items.front()))
                    batch.push_back(std::get<EventMessage>(q.items.pop_front()));
                continue;
            }
            item = q.items.pop_front();
        }
        hand_to_sink(q, batch);
        std::get<std::function<void()>>(item)();
    }
    hand_to_sink(q, batch);
    return G_SOURCE_REMOVE;
}

}  // namespace

void post_to_main_loop(std::function<void()> task) {
    Queue& q = queue();
    bool schedule = false;
    {
        std::lock_guard guard(q.mutex);
        q.items.push(Item(std::move(task)), false);
        schedule = !q.drain_scheduled;
        q.drain_scheduled = true;
    }
    // Always deferred, also on the main thread, so a task never runs inside its poster.
    if (schedule)
        schedule_drain(G_PRIORITY_DEFAULT);
}

void post_events_to_main_loop(std::vector<EventMessage> events, bool thinnable) {
    if (events.empty())
        return;
    Queue& q = queue();
    bool schedule = false;
    {
        std::lock_guard guard(q.mutex);
        for (EventMessage& event : events)
            q.items.push(Item(std::move(event)), thinnable);
        schedule = !q.drain_scheduled;
        q.drain_scheduled = true;
    }
    if (schedule)
        schedule_drain(G_PRIORITY_DEFAULT);
}

void set_main_loop_event_sink(EventBatchSink sink) {
    queue().sink = std::move(sink);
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
