#pragma once
// What the page hears of one developer build, shared by the build's worker and its standard-error
// reader: the build's counts and its "build-progress" events, which end with one closing event.
// Nothing of the build is sent after that: something the tool left running may still print, and
// its lines are still filed and counted, but they send no event.

#include <mutex>
#include <string>

#include "core_control/build_progress.h"

namespace veltrin {

class Application;

class BuildReport {
  public:
    BuildReport(Application& app, std::string profile);

    Application& app() { return app_; }
    const std::string& profile() const { return profile_; }
    BuildCounters& counters() { return counters_; }

    // Sends a progress event of the running build while the window "main" exists; nothing once
    // the build has closed.
    void announce(const BuildProgress& progress);

    // Sends the closing event, with the counts so far, while the window "main" exists. From here
    // on announce() sends nothing.
    void close(bool success);

  private:
    Application& app_;
    const std::string profile_;
    BuildCounters counters_;
    // Held while an event is handed to the main loop, which only queues it: a progress event
    // either goes before the closing one or not at all.
    std::mutex mutex_;
    bool closed_ = false;
};

// Sends `progress` as a "build-progress" event.
void emit_build_progress(Application& app, const BuildProgress& progress);

// The same, only while the window "main" exists.
void emit_build_progress_to_main_window(Application& app, const BuildProgress& progress);

}  // namespace veltrin
