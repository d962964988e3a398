#pragma once
// launcher_output.log: the agent core's (and the developer build's) output, one entry per line
// "[HH:MM:SS] [LEVEL] message", appended across runs and never truncated.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/paths.h"
#include "host/app_state.h"

namespace veltrin {

// The entry as one file line, line feed included.
std::string format_log_file_line(const LogEntry& entry);

// Appends the entry's file line, line feed included, to `out`.
void append_log_file_line_text(std::string& out, const LogEntry& entry);
void append_log_file_line_text(std::string& out, std::string_view timestamp, std::string_view level,
                               std::string_view message);
// What comes before the message on a file line: "[HH:MM:SS] [LEVEL] ".
void append_log_file_line_prefix(std::string& out, std::string_view timestamp,
                                 std::string_view level);

// What an append of whole file lines took.
struct LogFileAppend {
    // The leading bytes of the lines that the file holds: whole lines only.
    size_t taken = 0;
    // Why the file holds no more of them, in the system's words; empty when it holds them all.
    std::string failure;
    // The file was left ending in part of a line that could not be taken back.
    bool ends_in_cut_line = false;
};

// Appends whole file lines in one write, so concurrent writers never interleave within a line.
// Opens the file for appending, creating it when missing, and closes it again. A write the file
// takes only in part (no space left, a quota, an I/O error) is taken back to its last whole line,
// so the next line written does not run on from a cut one; the file's other writers in this
// process must therefore not append at the same time (append_output_log_lines keeps them apart).
// The first `lead_bytes` of `lines` are kept only together with a line after them.
LogFileAppend append_log_file_text(const std::filesystem::path& file, std::string_view lines,
                                   size_t lead_bytes = 0);

// Appends the entry in one write, so concurrent writers never interleave within a line. Creates
// the file when missing. False when it cannot be opened or written.
bool append_log_file_line(const std::filesystem::path& file, const LogEntry& entry);

// A file line back as an entry; none for a blank line. A line not in the file's format becomes
// an "info" entry stamped now, holding the whole trimmed line.
std::optional<LogEntry> parse_log_file_line(std::string_view line);

inline constexpr uint64_t kDefaultTailLimit = 250;
inline constexpr uint64_t kMaxTailLimit = 2000;

// Up to `limit` entries (250 when absent, clamped to 1..2000) ending `offset_from_end` entries
// before the file's last one, oldest first. Reading stops at the first line that is not UTF-8
// and at a read failure; a missing or unreadable file gives nothing.
std::vector<LogEntry> read_log_file_tail(const std::filesystem::path& file,
                                         std::optional<uint64_t> limit,
                                         std::optional<uint64_t> offset_from_end);

// The same on launcher_log_file_path().
std::vector<LogEntry> get_log_file_tail(std::optional<uint64_t> limit,
                                        std::optional<uint64_t> offset_from_end);

}  // namespace veltrin
