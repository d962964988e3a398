#pragma once
// Appending lines to the output log through stretches in which it cannot be written (no space
// left, a quota, an I/O error, a file that cannot be opened). The file keeps whole lines only; the
// log list is told once per stretch; the first line written once the file takes lines again says
// how many lines are missing before it. Every writer of the file (the agent core's readers, the
// developer build's) appends through here, so they share one count and one warning.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace veltrin {

class LogList;

// Appends whole file lines (append_log_file_text) and answers how many leading bytes of `lines`
// the file took: whole lines only. The lines the file does not take are counted; the first append
// they are missing from adds a warning to `logs` first, with the file and the system's reason.
// Appends of this process are made one at a time.
size_t append_output_log_lines(LogList& logs, const std::filesystem::path& file,
                               std::string_view lines);

// For a caller that has already told the list that the file cannot be written: the lines lost
// from now on are counted, but the list is not told again until the file has taken lines.
void note_output_log_failure_told(const std::filesystem::path& file, std::string failure);

}  // namespace veltrin
