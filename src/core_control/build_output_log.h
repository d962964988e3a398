#pragma once
// Where each line of a developer build's output goes: the launcher log list and the output log
// file. Build lines send no "log-line" event; the page follows a build through the log list and
// the "build-progress" events.

#include <filesystem>
#include <string>

namespace veltrin {

class Application;

// Files one cleaned build line, stamped now: an entry in the log list, then a line in the output
// log file. A line the file cannot take is lost there only.
void file_build_output_line(Application& app, const std::filesystem::path& log_file,
                            std::string level, std::string message);

}  // namespace veltrin
