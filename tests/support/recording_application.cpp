/*
 * Each recorder method holds mutex_, so calls from several threads land in events_, tray_updates_
 * and calls_ in one order, and every getter returns a copy taken under the same lock.
 */
#include "support/recording_application.h"

namespace veltrin::test_support {

void RecordingApplication::emit(std::string_view event, const ordered_json& payload) {
    std::lock_guard guard(mutex_);
    events_.push_back({std::string(event), payload, false});
    // Each entry ends in a comma: emit "a" followed by exit 0 reads "emit a,exit 0,".
    calls_ += "emit " + std::string(event) + ",";
}

void RecordingApplication::emit_all(std::vector<EventMessage> events) {
    std::lock_guard guard(mutex_);
    for (const EventMessage& event : events) {
        events_.push_back(
            {event.name, ordered_json::parse(event.payload), event.replaced_by_newer});
        calls_ += "emit " + event.name + ",";
    }
}

std::shared_ptr<Window> RecordingApplication::main_window() {
    std::lock_guard guard(mutex_);
    return window_;
}

void RecordingApplication::update_tray_menu(bool running) {
    std::lock_guard guard(mutex_);
    tray_updates_.push_back(running);
    // tray_updates_ keeps the raw flags, while calls_ names the action, true becoming "tray
    // stop,".
    calls_ += running ? "tray stop," : "tray start,";
}

void RecordingApplication::exit(int status) {
    std::lock_guard guard(mutex_);
    // Only records the status; the test process goes on running.
    calls_ += "exit " + std::to_string(status) + ",";
}

void RecordingApplication::set_main_window(std::shared_ptr<Window> window) {
    std::lock_guard guard(mutex_);
    window_ = std::move(window);
}

std::vector<EmittedEvent> RecordingApplication::events() const {
    std::lock_guard guard(mutex_);
    return events_;
}

size_t RecordingApplication::event_count() const {
    std::lock_guard guard(mutex_);
    return events_.size();
}

std::vector<bool> RecordingApplication::tray_updates() const {
    std::lock_guard guard(mutex_);
    return tray_updates_;
}

std::string RecordingApplication::calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
}

}  // namespace veltrin::test_support
