#pragma once
// Where each line of a developer build's output goes: the launcher log list and the output log
// file. Build lines send no "log-line" event; the page follows a build through the log list and
// the "build-progress" events.

#include <filesystem>
#include <string>
#include <vector>

namespace veltrin {

class Application;

// A cleaned build line and the level it is filed at.
struct BuildOutputLine {
    std::string level;
    std::string message;
};

// Files build lines that arrived together, stamped now with one time: lines in the output log file
// (one append), then entries in the log list (one lock). Lines the file cannot take are lost
// there only (append_output_log_lines tells the list, and later the file), and a shortened entry
// of such a line says that its rest was not kept.
void file_build_output_lines(Application& app, const std::filesystem::path& log_file,
                             std::vector<BuildOutputLine> lines);

// One line, the same way.
void file_build_output_line(Application& app, const std::filesystem::path& log_file,
                            std::string level, std::string message);

}  // namespace veltrin
