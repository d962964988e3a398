/*
 * Splits a descriptor's bytes into lines, keeping unread bytes in buffer_ between calls so that
 * one read() can serve several lines.
 */
#include "support/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace veltrin::testing {

std::optional<std::string> LineReader::next_line() {
    std::string line;
    while (true) {
        const char* start = buffer_ + begin_;
        // Searches only the unread span from begin_ to end_: with "ab\ncd" buffered, begin_ 0 and
        // end_ 5, stop is at index 2, the line is "ab" and begin_ becomes 3.
        const auto* stop = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
        if (stop != nullptr) {
            line.append(start, stop);
            begin_ += static_cast<size_t>(stop - start) + 1;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        // With no line feed buffered, the bytes move into `line` and the buffer empties, so a line
        // longer than the buffer grows across several reads.
        line.append(start, end_ - begin_);
        begin_ = end_ = 0;
        if (finished_)
            return std::nullopt;

        ssize_t count;
        do {
            count = ::read(fd_, buffer_, kBufferSize);
        } while (count < 0 && errno == EINTR);
        // A failed read drops any partial line, and every later call returns none at once.
        if (count < 0) {
            finished_ = true;
            return std::nullopt;
        }
        if (count == 0) {
            finished_ = true;
            // A partial line at end of stream is returned once; the next call sees finished_ and
            // returns none.
            if (line.empty())
                return std::nullopt;
            return line;
        }
        end_ = static_cast<size_t>(count);
    }
}

}  // namespace veltrin::testing
