#include "shell/page_event_outbox.h"

#include <optional>
#include <utility>

#include "common/json_format.h"
#include "core_control/build_progress.h"
#include "host/application.h"

namespace veltrin {

namespace {

// The outbox's thinning classes.
constexpr size_t kLogLines = 0;
constexpr size_t kBuildProgress = 1;

std::optional<size_t> thinning_class(const EventMessage& event) {
    if (event.name == kLogLineEvent)
        return kLogLines;
    if (event.replaced_by_newer && event.name == kBuildProgressEvent)
        return kBuildProgress;
    return std::nullopt;
}

}  // namespace

PageEventOutbox::PageEventOutbox(Deliver deliver)
    : deliver_(std::move(deliver)),
      items_(std::vector<size_t>{kMaxWaitingLogLineEvents, kMaxWaitingBuildProgressEvents}) {}

void post_event_batch(std::vector<EventMessage> events) {
    // Runs of equal thinnability go in one post each; usually the whole batch is one run.
    std::vector<EventMessage> run;
    bool run_thinnable = false;
    for (EventMessage& event : events) {
        if (!is_valid_event_name(event.name))
            continue;
        // The main loop's queue keeps a bound on both kinds alike; the outbox thins each its own
        // way.
        const bool thinnable = thinning_class(event).has_value();
        if (!run.empty() && thinnable != run_thinnable)
            post_events_to_main_loop(std::exchange(run, {}), run_thinnable);
        run_thinnable = thinnable;
        run.push_back(std::move(event));
    }
    post_events_to_main_loop(std::move(run), run_thinnable);
}

void PageEventOutbox::add_events(std::vector<EventMessage>& batch) {
    // A page that keeps up takes the whole batch at once; only what has to wait is thinned.
    if (!in_flight_ && items_.empty()) {
        send(batch_json(batch));
        return;
    }
    for (EventMessage& event : batch) {
        if (const auto thinning = thinning_class(event))
            items_.push_in_class(Item(std::move(event)), *thinning);
        else
            items_.push(Item(std::move(event)), false);
    }
    flush();
}

void PageEventOutbox::add_reply(std::function<void()> send) {
    items_.push(Item(std::move(send)), false);
    flush();
}

std::string PageEventOutbox::batch_json(const std::vector<EventMessage>& events) {
    std::string text = "[";
    for (const EventMessage& event : events) {
        if (text.size() > 1)
            text += ',';
        text += '[';
        text += dump(ordered_json(json_text(event.name)));
        text += ',';
        text += event.payload;
        text += ']';
    }
    text += ']';
    return text;
}

void PageEventOutbox::flush() {
    while (!items_.empty()) {
        // Replies at the front follow events that have already gone into the page.
        if (std::holds_alternative<std::function<void()>>(items_.front())) {
            auto send = std::get<std::function<void()>>(items_.pop_front());
            send();
            continue;
        }
        if (in_flight_)
            return;
        items_.compact();
        std::vector<EventMessage> events;
        while (!items_.empty() && std::holds_alternative<EventMessage>(items_.front()))
            events.push_back(std::get<EventMessage>(items_.pop_front()));
        send(batch_json(events));
    }
}

void PageEventOutbox::send(std::string batch) {
    in_flight_ = true;
    deliver_(std::move(batch), [this] {
        in_flight_ = false;
        flush();
    });
}

}  // namespace veltrin
