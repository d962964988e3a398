#include "shell/page_event_outbox.h"

#include <utility>

#include "common/json_format.h"
#include "host/application.h"

namespace veltrin {

void post_event_batch(std::vector<EventMessage> events) {
    // Runs of equal thinnability go in one post each; usually the whole batch is one run.
    std::vector<EventMessage> run;
    bool run_thinnable = false;
    for (EventMessage& event : events) {
        if (!is_valid_event_name(event.name))
            continue;
        const bool thinnable = event.name == kLogLineEvent;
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
        const bool thinnable = event.name == kLogLineEvent;
        items_.push(Item(std::move(event)), thinnable);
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
