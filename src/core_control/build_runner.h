#pragma once
// The developer build: builds the agent core from its source checkout with the checkout's own
// build tool, filing every output line and sending "build-progress" events to the page.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/unique_fd.h"
#include "core_control/build_progress.h"

namespace veltrin {

class Application;

// Stops a running agent core (for good), then starts the build on a worker thread of its own.
// Answers the error text, or none once the build has started; how the build itself ends is
// reported through the log list and the final "build-progress" event.
std::optional<std::string> build_veltrin(Application& app, const std::string& profile);

// One line of the tool's standard error, already decoded: counted, sent to the page when it
// calls for an event, and filed.
void process_line(std::string_view line, Application& app, BuildCounters& counters,
                  const std::string& profile, const std::filesystem::path& log_file);

// The bodies of the two reader threads: each drains its pipe to the end whatever it holds, so
// the tool never blocks on a full pipe.
void build_stdout_reader(UniqueFd stream, Application& app, std::filesystem::path log_file);
void build_stderr_reader(UniqueFd stream, Application& app, std::filesystem::path log_file,
                         std::string profile, std::shared_ptr<BuildCounters> counters);

}  // namespace veltrin
