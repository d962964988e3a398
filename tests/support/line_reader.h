#pragma once
// Reads a child's output one line at a time, for tests that wait for what a child prints.

#include <cstddef>
#include <optional>
#include <string>

namespace veltrin::testing {

// Reads through a fixed 8192-byte buffer; a line longer than the buffer still comes out whole.
// The bytes are not checked: a line may hold invalid UTF-8.
class LineReader {
  public:
    explicit LineReader(int fd) : fd_(fd) {}
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line without its line feed and a carriage return right before it; a last line
    // without a line feed comes out as it is. None at the end of the stream or after a failed read.
    std::optional<std::string> next_line();

  private:
    static constexpr size_t kBufferSize = 8192;

    int fd_;
    char buffer_[kBufferSize];
    size_t begin_ = 0;
    size_t end_ = 0;
    bool finished_ = false;
};

}  // namespace veltrin::testing
