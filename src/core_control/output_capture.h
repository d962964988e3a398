#pragma once
// Captures the agent core's standard output and standard error, line by line, into the output
// log file, the launcher log list and the page.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/unique_fd.h"

namespace veltrin {

class Application;

// The level a captured line gets from its wording alone: an error word wins over a warning word.
std::string level_of_output_line(std::string_view line);

// One captured line, its line end already removed: trimmed, dropped when blank, else stamped once
// and sent to the file, the log list and the "log-line" event in that order.
void capture_output_line(Application& app, const std::filesystem::path& log_file,
                         std::string_view raw_line);

// The body of one reader thread: captures every line of `stream` until it ends, then closes it.
// Lines that are not valid UTF-8 are converted lossily and the stream keeps being drained, so the
// child never blocks on a full pipe.
void read_output_to_file(UniqueFd stream, Application& app, std::filesystem::path log_file);

}  // namespace veltrin
