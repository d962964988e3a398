#include "core_control/output_line_batches.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace veltrin {

namespace {

// A pipe holds 64 KiB by default, so one read takes everything the writer has written so far.
constexpr size_t kReadSize = 64 * 1024;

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
    std::vector<char> buffer(kReadSize);
    std::string partial;  // the start of a line whose end has not come yet
    std::string joined;
    std::vector<std::string_view> lines;
    while (true) {
        ssize_t count;
        do {
            count = ::read(fd, buffer.data(), buffer.size());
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
        const std::string_view chunk(buffer.data(), static_cast<size_t>(count));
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
