#pragma once
// Splits a stream into lines the way the output readers and the output log file reader agree on.

#include <cstddef>
#include <optional>
#include <string>

namespace veltrin {

// Reads through a fixed 8192-byte buffer; a line longer than the buffer still comes out whole.
// The bytes are not checked: a line may hold invalid UTF-8.
class LineReader {
  public:
    // What ends a line. A progress display that redraws its line after a carriage return is read
    // with `line_feed_or_carriage_return`, so each redraw comes out as a line of its own (and a
    // carriage return before a line feed as an empty one).
    enum class Ends { line_feed, line_feed_or_carriage_return };

    explicit LineReader(int fd, Ends ends = Ends::line_feed) : fd_(fd), ends_(ends) {}
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line without its line feed and a carriage return right before it; a last line
    // without a line feed comes out as it is. None at the end of the stream or after a failed read.
    std::optional<std::string> next_line();

    bool failed() const { return failed_; }

  private:
    static constexpr size_t kBufferSize = 8192;

    const char* find_line_end(const char* start, size_t length) const;

    int fd_;
    Ends ends_;
    char buffer_[kBufferSize];
    size_t begin_ = 0;
    size_t end_ = 0;
    bool finished_ = false;
    bool failed_ = false;
};

}  // namespace veltrin
