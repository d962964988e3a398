/*
 * Sends "build-progress" events to the page, and lets each build's BuildReport send progress until
 * it closes. One mutex guards both announce() and close(), so a progress event cannot be queued
 * after the closing one.
 */
#include "core_control/build_report.h"

#include <utility>
#include <vector>

#include "host/application.h"

namespace veltrin {

void emit_build_progress(Application& app, const BuildProgress& progress) {
    // Sent as an event message, so that the mark of progress a newer event replaces goes with it.
    std::vector<EventMessage> events;
    events.push_back(build_progress_event(progress));
    app.emit_all(std::move(events));
}

void emit_build_progress_to_main_window(Application& app, const BuildProgress& progress) {
    if (app.main_window())
        emit_build_progress(app, progress);
}

BuildReport::BuildReport(Application& app, std::string profile)
    : app_(app), profile_(std::move(profile)) {}

void BuildReport::announce(const BuildProgress& progress) {
    std::lock_guard guard(mutex_);
    if (!closed_)
        emit_build_progress_to_main_window(app_, progress);
}

void BuildReport::close(bool success) {
    std::lock_guard guard(mutex_);
    closed_ = true;
    // The closing event takes its counts from the atomics that the standard-error reader raises,
    // with an empty current_component and finished set.
    emit_build_progress_to_main_window(
        app_, BuildProgress{counters_.compiling.load(), "", counters_.warnings.load(),
                            counters_.errors.load(), true, success, profile_});
}

}  // namespace veltrin
