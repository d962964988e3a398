// Reading a window of the output log's entries counted from its end. The file only ever grows, so
// it may hold millions of lines; the answer depends on all of them (reading stops at the first line
// that is not UTF-8), but only the window's lines are parsed:
//  1. one forward pass checks UTF-8 and finds where the readable part ends;
//  2. a backward pass from there finds the line ends of the window, skipping blank lines;
//  3. only the window's lines are read again and parsed.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "common/paths.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "common/utf8_check.h"
#include "core_control/output_log_access.h"
#include "core_control/output_log_file.h"

namespace veltrin {

namespace {

// Large enough that the system call per read costs little, small enough to stay in the cache.
constexpr size_t kScanBytes = 256 * 1024;

// Reads up to `size` bytes at `offset`; fewer only at the end of the file. -1 on a failure.
ssize_t read_at(int fd, char* into, size_t size, uint64_t offset) {
    size_t done = 0;
    while (done < size) {
        const ssize_t count =
            ::pread(fd, into + done, size - done, static_cast<off_t>(offset + done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return -1;
        if (count == 0)
            break;
        done += static_cast<size_t>(count);
    }
    return static_cast<ssize_t>(done);
}

// Where the readable part of the file ends: the end of the file (as far as it could be read), or
// the start of the first line that is not valid UTF-8. Memory stays one buffer whatever the
// length of the lines.
uint64_t readable_end(int fd, char* buffer) {
    uint64_t position = 0;    // file offset of buffer[0]
    size_t carried = 0;       // bytes of a character cut by the previous read, at buffer[0]
    uint64_t line_start = 0;  // where the line holding buffer[0] began
    while (true) {
        ssize_t count;
        do {
            count = ::read(fd, buffer + carried, kScanBytes - carried);
        } while (count < 0 && errno == EINTR);
        const bool at_end = count <= 0;  // a failed read ends the readable part too
        const size_t filled = carried + (at_end ? 0 : static_cast<size_t>(count));
        // Check up to the last character that may be incomplete; it is checked with the next read.
        size_t checked = filled;
        if (!at_end) {
            size_t back = filled;
            while (back > 0 && filled - back < 3 && is_continuation_byte(buffer[back - 1]))
                --back;
            if (back > 0 && filled - back < 4 &&
                static_cast<unsigned char>(buffer[back - 1]) >= 0xC0)
                checked = back - 1;
        }
        const std::string_view part(buffer, checked);
        const size_t valid = valid_utf8_length(part);
        if (valid < checked) {
            const size_t newline = part.substr(0, valid).rfind('\n');
            return newline == std::string_view::npos ? line_start : position + newline + 1;
        }
        if (at_end)
            return position + filled;
        if (const size_t newline = part.rfind('\n'); newline != std::string_view::npos)
            line_start = position + newline + 1;
        carried = filled - checked;
        std::memmove(buffer, buffer + checked, carried);
        position += checked;
    }
}

// Walks the file backwards from a position, one line at a time.
class BackwardLines {
  public:
    BackwardLines(int fd, char* buffer, uint64_t end) : fd_(fd), buffer_(buffer), line_end_(end) {
        if (end > 0 && load(end) && byte_before(end) == '\n')
            --line_end_;  // the file's last line feed ends the last line; no empty line follows
        more_ = end > 0 && !failed_;
    }

    // The previous line as [start, end) without its line feed; none at the start of the file.
    std::optional<std::pair<uint64_t, uint64_t>> previous() {
        if (!more_)
            return std::nullopt;
        const uint64_t end = line_end_;
        const std::optional<uint64_t> newline = previous_newline(end);
        if (failed_)
            return std::nullopt;
        if (!newline) {
            more_ = false;
            return std::pair{uint64_t{0}, end};
        }
        line_end_ = *newline;
        return std::pair{*newline + 1, end};
    }

    // Empty after trimming. Long lines are checked piece by piece (cut before a character, which
    // the forward pass found whole), so no line is ever held whole.
    bool is_blank(uint64_t start, uint64_t end) {
        if (start >= buffer_start_ && end <= buffer_end_)
            return is_blank_line(std::string_view(buffer_ + (start - buffer_start_), end - start));
        std::vector<char> piece(kScanBytes);
        while (start < end) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(end - start, kScanBytes));
            const ssize_t count = read_at(fd_, piece.data(), want, start);
            if (count <= 0)
                return true;
            size_t take = static_cast<size_t>(count);
            if (start + take < end) {
                while (take > 1 && is_continuation_byte(piece[take - 1]))
                    --take;
                if (take > 1)
                    --take;  // the character that may go on in the next piece
            }
            if (!is_blank_line(std::string_view(piece.data(), take)))
                return false;
            start += take;
        }
        return true;
    }

    bool failed() const { return failed_; }

  private:
    char byte_before(uint64_t position) const { return buffer_[position - 1 - buffer_start_]; }

    // Holds the bytes before `end` (as many as fit).
    bool load(uint64_t end) {
        const uint64_t start = end > kScanBytes ? end - kScanBytes : 0;
        const ssize_t count = read_at(fd_, buffer_, static_cast<size_t>(end - start), start);
        if (count != static_cast<ssize_t>(end - start)) {
            failed_ = true;  // shrunk or unreadable meanwhile
            return false;
        }
        buffer_start_ = start;
        buffer_end_ = end;
        return true;
    }

    std::optional<uint64_t> previous_newline(uint64_t before) {
        while (before > 0) {
            if (!(buffer_start_ < before && before <= buffer_end_) && !load(before))
                return std::nullopt;
            const size_t length = static_cast<size_t>(before - buffer_start_);
            if (const void* hit = ::memrchr(buffer_, '\n', length))
                return buffer_start_ +
                       static_cast<uint64_t>(static_cast<const char*>(hit) - buffer_);
            before = buffer_start_;
        }
        return std::nullopt;
    }

    int fd_;
    char* buffer_;
    uint64_t buffer_start_ = 0;
    uint64_t buffer_end_ = 0;
    uint64_t line_end_;
    bool more_ = false;
    bool failed_ = false;
};

}  // namespace

std::vector<LogEntry> read_log_file_tail(const std::filesystem::path& file,
                                         std::optional<uint64_t> limit,
                                         std::optional<uint64_t> offset_from_end) {
    const uint64_t count =
        std::clamp<uint64_t>(limit.value_or(kDefaultTailLimit), 1, kMaxTailLimit);
    const uint64_t offset = offset_from_end.value_or(0);

    const UniqueFd fd = open_output_log_for_reading(file);
    if (!fd)
        return {};
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const auto buffer = std::make_unique_for_overwrite<char[]>(kScanBytes);
    const uint64_t end = readable_end(fd.get(), buffer.get());

    // The window's lines, newest first: skip `offset` entries, then take `count`.
    std::vector<std::pair<uint64_t, uint64_t>> window;
    BackwardLines lines(fd.get(), buffer.get(), end);
    uint64_t skipped = 0;
    while (window.size() < count) {
        const auto line = lines.previous();
        if (!line)
            break;
        if (lines.is_blank(line->first, line->second))
            continue;
        if (skipped < offset) {
            ++skipped;
        } else {
            window.push_back(*line);
        }
    }
    if (lines.failed())
        return {};

    std::vector<LogEntry> entries;
    entries.reserve(window.size());
    std::string text;
    for (auto line = window.rbegin(); line != window.rend(); ++line) {
        text.resize(static_cast<size_t>(line->second - line->first));
        if (read_at(fd.get(), text.data(), text.size(), line->first) !=
            static_cast<ssize_t>(text.size()))
            return {};
        // The readers write "\r\n" ends as they come; trimming drops the carriage return.
        if (auto entry = parse_log_file_line(text))
            entries.push_back(std::move(*entry));
    }
    return entries;
}

std::vector<LogEntry> get_log_file_tail(std::optional<uint64_t> limit,
                                        std::optional<uint64_t> offset_from_end) {
    return read_log_file_tail(launcher_log_file_path(), limit, offset_from_end);
}

}  // namespace veltrin
