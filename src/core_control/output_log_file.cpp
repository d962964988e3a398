/*
 * Formats, appends and parses output log lines. The append_ helpers build "[timestamp] [LEVEL]
 * message\n" into a caller's string, so a batch becomes one buffer. append_log_file_text opens the
 * file on each call, writes that buffer, and after a partial write truncates the file back to its
 * last whole line. parse_log_file_line reverses the format and lowercases the level.
 */
#include "core_control/output_log_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/os_error.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "core_control/output_log_access.h"

namespace veltrin {

namespace {

// The three levels the launcher writes, in capitals without a trip through the case mapper.
std::string level_in_capitals(std::string_view level) {
    // The three known levels map directly, and any other level goes through to_upper.
    if (level == "info")
        return "INFO";
    if (level == "warn")
        return "WARN";
    if (level == "error")
        return "ERROR";
    return to_upper(level);
}

}  // namespace

void append_log_file_line_prefix(std::string& out, std::string_view timestamp,
                                 std::string_view level) {
    out += '[';
    out += timestamp;
    out += "] [";
    out += level_in_capitals(level);
    out += "] ";
}

void append_log_file_line_text(std::string& out, std::string_view timestamp, std::string_view level,
                               std::string_view message) {
    append_log_file_line_prefix(out, timestamp, level);
    out += message;
    out += '\n';
}

void append_log_file_line_text(std::string& out, const LogEntry& entry) {
    append_log_file_line_text(out, entry.timestamp, entry.level, entry.message);
}

std::string format_log_file_line(const LogEntry& entry) {
    std::string line;
    append_log_file_line_text(line, entry);
    return line;
}

LogFileAppend append_log_file_text(const std::filesystem::path& file, std::string_view lines,
                                   size_t lead_bytes) {
    LogFileAppend append;
    UniqueFd fd = open_output_log_for_append(file, append.failure);
    // On an open failure, taken stays 0 and failure holds the opener's reason.
    if (!fd)
        return append;
    // One write for the whole batch; a regular file takes it whole, so the lines of other writers
    // land before or after it, never inside. The loop only covers a disk that fills up midway.
    size_t written = 0;
    while (written < lines.size()) {
        const ssize_t count = ::write(fd.get(), lines.data() + written, lines.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            // A write returning 0 sets no errno, so it is reported as ENOSPC.
            append.failure = os_error_text(count < 0 ? errno : ENOSPC);
            break;
        }
        written += static_cast<size_t>(count);
    }
    if (written == lines.size()) {
        append.taken = written;
        return append;
    }
    // Example: lines "a\nbb\nccc\n" (9 bytes) with 6 written gives "a\nbb\nc". The last line feed
    // is at 4, so taken is 5 and one byte is cut.
    const size_t last_line_end = lines.substr(0, written).rfind('\n');
    append.taken = last_line_end == std::string_view::npos ? 0 : last_line_end + 1;
    // When the kept part is no longer than lead_bytes, it holds only the lead (such as a
    // missing-lines note), so that is cut too and all written bytes are removed.
    if (append.taken <= lead_bytes)
        append.taken = 0;
    if (append.taken < written) {
        // With O_APPEND the offset is the end of what this write added.
        const off_t end = ::lseek(fd.get(), 0, SEEK_CUR);
        const auto cut = static_cast<off_t>(written - append.taken);
        // The end < cut check keeps the truncate length from going negative. When truncation
        // cannot happen, the cut tail stays and ends_in_cut_line tells the caller.
        append.ends_in_cut_line = end < cut || ::ftruncate(fd.get(), end - cut) != 0;
    }
    return append;
}

bool append_log_file_line(const std::filesystem::path& file, const LogEntry& entry) {
    const std::string line = format_log_file_line(entry);
    // True only when every byte of the line was taken.
    return append_log_file_text(file, line).taken == line.size();
}

std::optional<LogEntry> parse_log_file_line(std::string_view line) {
    // Trimming first lets a line with leading spaces or a trailing carriage return still match the
    // bracket format.
    const std::string trimmed = trim(line);
    if (trimmed.empty())
        return std::nullopt;
    // Example: "[12:00:01] [WARN] disk" gives timestamp "12:00:01", level "warn", message "disk".
    if (trimmed.front() == '[') {
        const std::string_view rest = std::string_view(trimmed).substr(1);
        const size_t time_end = rest.find("] [");
        if (time_end != std::string_view::npos) {
            const std::string_view after_time = rest.substr(time_end + 3);
            const size_t level_end = after_time.find("] ");
            if (level_end != std::string_view::npos) {
                return LogEntry{trim(rest.substr(0, time_end)),
                                to_lower(trim(after_time.substr(0, level_end))),
                                trim(after_time.substr(level_end + 2))};
            }
        }
    }
    // A line lacking "] [" or "] " after the opening bracket is kept whole, stamped with the
    // current local time.
    return LogEntry{local_time_of_day(), "info", trimmed};
}

}  // namespace veltrin
