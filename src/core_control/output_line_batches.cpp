#include "core_control/output_line_batches.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace veltrin {

namespace {

// A pipe holds 64 KiB by default. A writer that floods hands over at most that much per wake of
// the reader, so the pipe is enlarged where the system allows; one read takes everything the
// writer has written so far, up to the pipe's capacity.
constexpr int kWantedPipeSize = 1024 * 1024;
constexpr size_t kDefaultReadSize = 64 * 1024;

size_t enlarge_pipe(int fd) {
    int size = ::fcntl(fd, F_SETPIPE_SZ, kWantedPipeSize);
    if (size < 0)
        size = ::fcntl(fd, F_GETPIPE_SZ);  // not a pipe, or over the user's pipe allowance
    return size > 0 ? std::max(static_cast<size_t>(size), kDefaultReadSize) : kDefaultReadSize;
}

size_t find_line_end(std::string_view text, size_t from, LineReader::Ends ends) {
    return ends == LineReader::Ends::line_feed ? text.find('\n', from)
                                               : text.find_first_of("\r\n", from);
}

void remove_carriage_return(std::string_view& line) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
}

}  // namespace

void read_line_batches(int fd, LineReader::Ends ends, const LineBatchHandler& on_batch) {
    // Not zeroed: only the part that reads fill is ever touched.
    const size_t buffer_size = enlarge_pipe(fd);
    const auto buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
    std::string partial;  // the start of a line whose end has not come yet
    std::string joined;
    std::vector<std::string_view> lines;
    while (true) {
        ssize_t count;
        do {
            count = ::read(fd, buffer.get(), buffer_size);
        } while (count < 0 && errno == EINTR);
        if (count <= 0) {
            // End of stream (or a failed read, after which nothing more can come): a last line
            // without a line end still counts.
            if (!partial.empty()) {
                std::string_view last = partial;
                remove_carriage_return(last);
                on_batch(std::span<const std::string_view>(&last, 1));
            }
            return;
        }
        const std::string_view chunk(buffer.get(), static_cast<size_t>(count));
        lines.clear();
        size_t begin = 0;
        size_t end = find_line_end(chunk, 0, ends);
        if (end != std::string_view::npos && !partial.empty()) {
            joined = std::move(partial);
            partial.clear();
            joined.append(chunk.substr(0, end));
            lines.push_back(joined);
            begin = end + 1;
            end = find_line_end(chunk, begin, ends);
        }
        while (end != std::string_view::npos) {
            lines.push_back(chunk.substr(begin, end - begin));
            begin = end + 1;
            end = find_line_end(chunk, begin, ends);
        }
        partial.append(chunk.substr(begin));
        if (ends == LineReader::Ends::line_feed) {
            for (std::string_view& line : lines)
                remove_carriage_return(line);
        }
        if (!lines.empty())
            on_batch(lines);
    }
}

}  // namespace veltrin
