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

// Appends whole file lines in one write, so concurrent writers never interleave within a line.
// Opens the file for appending, creating it when missing, and closes it again. Answers how many
// leading bytes of `lines` the file took: all of them, none when it cannot be opened, fewer when
// it fills up midway.
size_t append_log_file_text(const std::filesystem::path& file, std::string_view lines);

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
