#pragma once
// What the page learns about a developer build: the "build-progress" payload and the build's
// running counts.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json_format.h"
#include "platform/main_queue.h"

namespace veltrin {

struct BuildProgress {
    uint32_t compiling = 0;         // progress numerator, else "Compiling" lines so far
    std::string current_component;  // empty outside compiling and progress events
    uint32_t warnings = 0;
    uint32_t errors = 0;
    bool finished = false;
    bool success = false;
    std::string profile;  // as the build request gave it

    ordered_json to_json() const;

    bool operator==(const BuildProgress&) const = default;
};

// The name of the events that carry a BuildProgress.
inline constexpr std::string_view kBuildProgressEvent = "build-progress";

// The "build-progress" event of `progress`. One of a running build is marked as replaced by the
// next, so that a page that falls behind gets the newest; the closing one is not.
EventMessage build_progress_event(const BuildProgress& progress);

// The counts of one build, shared by its worker and its standard-error reader. Only the reader
// changes them; the worker reads them for the closing event.
struct BuildCounters {
    std::atomic<uint32_t> compiling{0};
    std::atomic<uint32_t> warnings{0};
    std::atomic<uint32_t> errors{0};
};

}  // namespace veltrin
