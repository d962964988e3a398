#include "core_control/output_log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/text.h"
#include "common/unique_fd.h"
#include "common/user_dirs.h"
#include "platform/line_reader.h"

namespace veltrin {

namespace {}  // namespace

std::string format_log_file_line(const LogEntry& entry) {
    return "[" + entry.timestamp + "] [" + to_upper(entry.level) + "] " + entry.message + "\n";
}

bool append_log_file_line(const std::filesystem::path& file, const LogEntry& entry) {
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!fd)
        return false;
    const std::string line = format_log_file_line(entry);
    ssize_t written;
    do {
        written = ::write(fd.get(), line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    return written == static_cast<ssize_t>(line.size());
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

std::vector<LogEntry> read_log_file_tail(const std::filesystem::path& file,
                                         std::optional<uint64_t> limit,
                                         std::optional<uint64_t> offset_from_end) {
    const uint64_t count =
        std::clamp<uint64_t>(limit.value_or(kDefaultTailLimit), 1, kMaxTailLimit);
    const uint64_t offset = offset_from_end.value_or(0);

    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return {};
    std::vector<LogEntry> entries;
    LineReader reader(fd.get());
    while (auto line = reader.next_line()) {
        // A damaged line ends the readable part of the file.
        if (!is_valid_utf8(*line))
            break;
        if (auto entry = parse_log_file_line(*line))
            entries.push_back(std::move(*entry));
    }

    const uint64_t total = entries.size();
    if (total == 0 || offset >= total)
        return {};
    const uint64_t end = total - offset;
    const uint64_t start = count > end ? 0 : end - count;
    return std::vector<LogEntry>(
        std::make_move_iterator(entries.begin() + static_cast<ptrdiff_t>(start)),
        std::make_move_iterator(entries.begin() + static_cast<ptrdiff_t>(end)));
}

std::vector<LogEntry> get_log_file_tail(std::optional<uint64_t> limit,
                                        std::optional<uint64_t> offset_from_end) {
    return read_log_file_tail(launcher_log_file_path(), limit, offset_from_end);
}

}  // namespace veltrin
