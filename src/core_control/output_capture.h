#pragma once
// Captures the agent core's standard output and standard error into the output log file, the
// launcher log list and the page. Lines that arrive together are handled together: one append to
// the file, one lock of the list and one batch of "log-line" events per batch of lines.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/unique_fd.h"

namespace veltrin {

class Application;

// The level a captured line gets from its wording alone: an error word wins over a warning word.
std::string level_of_output_line(std::string_view line);

// Lines whose line ends are already removed, in order: each is trimmed and dropped when blank;
// the rest get one time stamp and go whole to the file (one append_output_log_lines), then to the
// log list and the page as "log-line" events, in that order, shortened as assign_listed_line says.
// Of a batch longer than the list or the queue of waiting events can hold, only the newest lines
// become entries and events: the older ones could not stay. Also the way for other writers of the
// output log (the developer build) to add their lines.
void capture_output_lines(Application& app, const std::filesystem::path& log_file,
                          std::span<const std::string_view> raw_lines);

// One line, the same way.
void capture_output_line(Application& app, const std::filesystem::path& log_file,
                         std::string_view raw_line);

// The body of one reader thread: captures every line of `stream` until it ends, then closes it.
// Each read takes what the pipe holds (up to its capacity, enlarged to 1 MiB where the system
// allows) and its complete lines form one batch; a line longer than kMaxOutputLineBytes is cut
// into lines of at most that (see read_line_batches).
// Lines that are not valid UTF-8 are converted lossily and the stream keeps being drained, so the
// child never blocks on a full pipe.
void read_output_to_file(UniqueFd stream, Application& app, std::filesystem::path log_file);

}  // namespace veltrin
