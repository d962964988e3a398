/*
 * Serialises one build's progress for the page, with its fields in a fixed order, and wraps it as
 * a "build-progress" event.
 */
#include "core_control/build_progress.h"

namespace veltrin {

ordered_json BuildProgress::to_json() const {
    ordered_json out = ordered_json::object();
    out["compiling"] = compiling;
    out["current_component"] = current_component;
    out["warnings"] = warnings;
    out["errors"] = errors;
    out["finished"] = finished;
    out["success"] = success;
    out["profile"] = profile;
    return out;
}

EventMessage build_progress_event(const BuildProgress& progress) {
    // The third field is true only while the build is unfinished, so a newer event may replace
    // this one and the closing event is never replaced.
    return {std::string(kBuildProgressEvent), dump(progress.to_json()), !progress.finished};
}

}  // namespace veltrin
