#include "core_control/output_log_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/text.h"
#include "common/unique_fd.h"
#include "core_control/output_log_access.h"

namespace veltrin {

namespace {

// The three levels the launcher writes, in capitals without a trip through the case mapper.
std::string level_in_capitals(std::string_view level) {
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

size_t append_log_file_text(const std::filesystem::path& file, std::string_view lines) {
    UniqueFd fd = open_output_log_for_append(file);
    if (!fd)
        return 0;
    // One write for the whole batch; a regular file takes it whole, so the lines of other writers
    // land before or after it, never inside. The loop only covers a disk that fills up midway.
    size_t taken = 0;
    while (taken < lines.size()) {
        const ssize_t written = ::write(fd.get(), lines.data() + taken, lines.size() - taken);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        taken += static_cast<size_t>(written);
    }
    return taken;
}

bool append_log_file_line(const std::filesystem::path& file, const LogEntry& entry) {
    const std::string line = format_log_file_line(entry);
    return append_log_file_text(file, line) == line.size();
}

std::optional<LogEntry> parse_log_file_line(std::string_view line) {
    const std::string trimmed = trim(line);
    if (trimmed.empty())
        return std::nullopt;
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
    return LogEntry{local_time_of_day(), "info", trimmed};
}

}  // namespace veltrin
