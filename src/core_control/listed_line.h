#pragma once
// What the log list and the page's "log-line" events carry of a captured output line. The output
// log file takes every line whole; the page polls the list every 2 seconds and draws each event as
// a row, so a flood of the longest lines would otherwise move tens of megabytes into the page on
// every poll and hold them in its rows.

#include <cstddef>
#include <string>
#include <string_view>

namespace veltrin {

// The most bytes of a captured line that the list and the page are given before the note.
inline constexpr size_t kMaxListedLineBytes = 1024;

// Whether the whole line reached the output log file, so the note of a shortened line may send
// the reader there for the rest of it.
enum class WholeLine : bool { not_kept, in_output_log };

// Whether the output log file holds the whole of a line that ends `line_end` bytes into its
// batch's file text, of which the file took the first `written` bytes (append_output_log_lines):
// a file that could not be opened took no line, and one that filled up took the lines before
// the one it cut.
inline WholeLine whole_line_within(size_t line_end, size_t written) {
    return line_end <= written ? WholeLine::in_output_log : WholeLine::not_kept;
}

// Whether assign_listed_line shortens `message`: it has more than kMaxListedLineBytes bytes.
bool is_listed_shortened(std::string_view message);

// `message` (valid UTF-8) as the list shows it, written into `out`, whose memory is reused: as it
// is when it has at most kMaxListedLineBytes bytes; else its first whole characters within that,
// then " … [N more bytes in launcher_output.log]", or " … [N more bytes not kept]" when the
// output log file did not take the line.
void assign_listed_line(std::string& out, std::string_view message, WholeLine whole_line);

}  // namespace veltrin
