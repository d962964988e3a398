#pragma once

#include <unistd.h>

#include <cstdint>
#include <string_view>

namespace veltrin::core_standin {

inline constexpr int kStdout = STDOUT_FILENO;
inline constexpr int kStderr = STDERR_FILENO;

// Writes every byte, going on after interruptions and short writes. False once the stream is gone.
bool write_all(int fd, std::string_view bytes);

// The launcher reads our output line by line from pipes, so nothing is buffered here: each line
// leaves in one write, newline included, the moment it is produced.
void write_line(int fd, std::string_view text);

// Exactly `total` bytes as numbered lines of `width` bytes; the last line is cut short to fit and
// still ends with a newline. With `invalid`, each line holds two bytes 0xFF in its filler.
void write_flood(int fd, std::uint64_t total, std::uint64_t width, bool invalid);

// One line of `length` characters (a repeating run of digits), then a newline.
void write_long_line(int fd, std::uint64_t length);

}  // namespace veltrin::core_standin
