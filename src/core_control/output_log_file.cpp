#include "core_control/output_log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <deque>

#include "common/text.h"
#include "common/unique_fd.h"
#include "common/user_dirs.h"
#include "common/utf8_check.h"
#include "core_control/output_log_access.h"
#include "platform/line_reader.h"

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

void append_log_file_line_text(std::string& out, std::string_view timestamp, std::string_view level,
                               std::string_view message) {
    out += '[';
    out += timestamp;
    out += "] [";
    out += level_in_capitals(level);
    out += "] ";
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

bool append_log_file_text(const std::filesystem::path& file, std::string_view lines) {
    UniqueFd fd = open_output_log_for_append(file);
    if (!fd)
        return false;
    // One write for the whole batch; a regular file takes it whole, so the lines of other writers
    // land before or after it, never inside. The loop only covers a disk that fills up midway.
    while (!lines.empty()) {
        const ssize_t written = ::write(fd.get(), lines.data(), lines.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        lines.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

bool append_log_file_line(const std::filesystem::path& file, const LogEntry& entry) {
    return append_log_file_text(file, format_log_file_line(entry));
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

namespace {

constexpr size_t kTailReadSize = 64 * 1024;

// Calls `on_line(line, offset_of_line)` for each line of the file from `from`, split as the
// output readers split lines (line feed, then a carriage return before it); a last line without a
// line feed counts. Stops when `on_line` answers false, at the end of the file or a read failure.
template <typename OnLine>
void for_each_file_line(int fd, uint64_t from, OnLine&& on_line) {
    std::vector<char> buffer(kTailReadSize);
    std::string partial;
    uint64_t partial_offset = from;
    uint64_t position = from;
    while (true) {
        ssize_t count;
        do {
            count = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(position));
        } while (count < 0 && errno == EINTR);
        if (count <= 0)
            break;
        const std::string_view chunk(buffer.data(), static_cast<size_t>(count));
        size_t begin = 0;
        for (size_t newline = chunk.find('\n'); newline != std::string_view::npos;
             newline = chunk.find('\n', begin)) {
            std::string_view line;
            uint64_t line_offset;
            if (!partial.empty()) {
                partial.append(chunk.substr(0, newline));
                line = partial;
                line_offset = partial_offset;
            } else {
                line = chunk.substr(begin, newline - begin);
                line_offset = position + begin;
            }
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            if (!on_line(line, line_offset))
                return;
            partial.clear();
            begin = newline + 1;
        }
        if (begin < chunk.size()) {
            if (partial.empty())
                partial_offset = position + begin;
            partial.append(chunk.substr(begin));
        }
        position += static_cast<uint64_t>(count);
    }
    if (!partial.empty()) {
        std::string_view line = partial;
        if (line.back() == '\r')
            line.remove_suffix(1);
        on_line(line, partial_offset);
    }
}

}  // namespace

std::vector<LogEntry> read_log_file_tail(const std::filesystem::path& file,
                                         std::optional<uint64_t> limit,
                                         std::optional<uint64_t> offset_from_end) {
    const uint64_t count =
        std::clamp<uint64_t>(limit.value_or(kDefaultTailLimit), 1, kMaxTailLimit);
    const uint64_t offset = offset_from_end.value_or(0);
    const uint64_t window = offset > UINT64_MAX - count ? UINT64_MAX : count + offset;

    const UniqueFd fd = open_output_log_for_reading(file);
    if (!fd)
        return {};

    // First pass: count the entries up to the first damaged line, keeping only where the last
    // `window` of them start, so memory does not grow with the file.
    std::deque<uint64_t> starts;
    uint64_t total = 0;
    for_each_file_line(fd.get(), 0, [&](std::string_view line, uint64_t line_offset) {
        // A damaged line ends the readable part of the file.
        if (!is_valid_utf8(line))
            return false;
        if (is_blank_line(line))
            return true;
        ++total;
        starts.push_back(line_offset);
        if (starts.size() > window)
            starts.pop_front();
        return true;
    });
    if (total == 0 || offset >= total)
        return {};
    const uint64_t end = total - offset;
    const uint64_t start = count > end ? 0 : end - count;
    const uint64_t first_kept = total - starts.size();

    // Second pass: parse only the entries asked for.
    std::vector<LogEntry> entries;
    entries.reserve(static_cast<size_t>(end - start));
    for_each_file_line(fd.get(), starts[static_cast<size_t>(start - first_kept)],
                       [&](std::string_view line, uint64_t) {
                           if (auto entry = parse_log_file_line(line))
                               entries.push_back(std::move(*entry));
                           return entries.size() < end - start;
                       });
    return entries;
}

std::vector<LogEntry> get_log_file_tail(std::optional<uint64_t> limit,
                                        std::optional<uint64_t> offset_from_end) {
    return read_log_file_tail(launcher_log_file_path(), limit, offset_from_end);
}

}  // namespace veltrin
