#pragma once
// Fast UTF-8 checks over raw bytes for readers that scan large files.

#include <cstddef>
#include <string>
#include <string_view>

namespace veltrin {

// A byte that continues a UTF-8 sequence (10xxxxxx) and so cannot begin a character.
inline bool is_continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Where the first ill-formed UTF-8 sequence of `bytes` begins, or bytes.size() when there is none:
// the bytes before it are exactly what is_valid_utf8() accepts. Runs of ASCII are checked many
// bytes at a time, so a log file is checked at close to the speed memory is read.
size_t valid_utf8_length(std::string_view bytes);

// Writes lossy_utf8(bytes) to `out`, which has room for 3 * bytes.size() bytes (the most it can
// take: each byte at most becomes U+FFFD); answers how many bytes it wrote.
size_t write_lossy_utf8(std::string_view bytes, char* out);

}  // namespace veltrin
