#pragma once
// The developer build: builds the agent core from its source checkout with the checkout's own
// build tool, filing every output line and sending "build-progress" events to the page.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core_control/build_output_wait.h"
#include "core_control/build_report.h"
#include "core_control/output_drain.h"

namespace veltrin {

class Application;

// Stops a running agent core (for good), then starts the build on a worker thread of its own.
// Answers the error text, or none once the build has started; how the build itself ends is
// reported through the log list and the final "build-progress" event.
std::optional<std::string> build_veltrin(Application& app, const std::string& profile,
                                         BuildOutputWait output_wait);

// The bodies of the two reader threads: each drains its pipe to the end whatever it holds, so
// the tool never blocks on a full pipe, telling its drain (if any) how the output flows. The
// standard-error reader counts the lines and announces the progress they call for through
// `report`.
void build_stdout_reader(OutputDrain::Reader stream, Application& app,
                         std::filesystem::path log_file);
void build_stderr_reader(OutputDrain::Reader stream, std::filesystem::path log_file,
                         std::shared_ptr<BuildReport> report);

}  // namespace veltrin
