#pragma once
// What waits on the main thread to go into the page: event batches and command replies, in the
// order they arose. One call into the page is in flight at a time and carries every event that is
// ready, so a page that falls behind holds back the next batch instead of letting calls pile up
// in memory. While it is behind, only the newest kMaxWaitingLogLineEvents "log-line" events are
// kept (enough for the page's newest rows and its "999+" counter), and only the newest
// "build-progress" event marked `replaced_by_newer` (the progress of a running build: the page
// shows the latest state only; the closing one is not marked and always kept); every other event
// and every reply is delivered. Main thread only.

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "common/thinning_queue.h"
#include "platform/main_queue.h"

namespace veltrin {

// How many "build-progress" events of a running build wait at most for a page that is behind.
inline constexpr size_t kMaxWaitingBuildProgressEvents = 1;

// Posts events to the main loop's queue: names that are not valid event names are dropped, and
// "log-line" events and "build-progress" events marked `replaced_by_newer` are marked thinnable.
void post_event_batch(std::vector<EventMessage> events);

class PageEventOutbox {
  public:
    // Hands one batch to the page as the JSON text [[name, payload], ...]; `done` must be called
    // once the page has taken it (or failed to), on the main thread.
    using Deliver = std::function<void(std::string batch_json, std::function<void()> done)>;

    explicit PageEventOutbox(Deliver deliver);

    void add_events(std::vector<EventMessage>& batch);
    // A reply goes out once every event queued before it has gone into the page.
    void add_reply(std::function<void()> send);

    bool call_in_flight() const { return in_flight_; }
    size_t waiting() const { return items_.size(); }
    // How many events were dropped for a page that fell behind.
    size_t thinned() const { return items_.dropped(); }

    // The JSON array text of a batch of events.
    static std::string batch_json(const std::vector<EventMessage>& events);

  private:
    using Item = std::variant<EventMessage, std::function<void()>>;

    void flush();
    void send(std::string batch);

    Deliver deliver_;
    ThinningQueue<Item> items_;
    bool in_flight_ = false;
};

}  // namespace veltrin
