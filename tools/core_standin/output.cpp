#include "output.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

namespace veltrin::core_standin {
namespace {

// A multiple of ten, so the digit run of a long line stays unbroken from one chunk to the next.
constexpr std::size_t kChunkSize = 60000;

// Builds one line of exactly width bytes: "flood line N " padded with dots, then a newline; width
// 64 and index 3 give a 13-character prefix, 50 dots and '\n'.
std::string flood_line(std::uint64_t index, std::size_t width, bool invalid) {
    char prefix[32];
    const int prefix_length = std::snprintf(prefix, sizeof prefix, "flood line %llu ",
                                            static_cast<unsigned long long>(index));
    std::string line(prefix, static_cast<std::size_t>(prefix_length));
    line.resize(width - 1, '.');
    if (invalid)
        line.replace(width - 8, 2, "\xFF\xFF");
    line.push_back('\n');
    return line;
}

}  // namespace

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

void write_line(int fd, std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    write_all(fd, line);
}

void write_flood(int fd, std::uint64_t total, std::uint64_t width, bool invalid) {
    std::uint64_t index = 0;
    std::uint64_t remaining = total;
    std::string chunk;
    while (remaining > 0) {
        // Whole lines per write keep the output line-shaped for the reader without one system
        // call per line.
        chunk.clear();
        // A chunk is filled until it reaches kChunkSize, so with width 64 each write carries 938
        // lines, 60032 bytes.
        while (remaining > 0 && chunk.size() < kChunkSize) {
            std::string line = flood_line(index++, static_cast<std::size_t>(width), invalid);
            // Only the final line can exceed what is left; it is cut to the remaining count and
            // its last byte turned into a newline, so the total comes out exact.
            if (remaining < line.size()) {
                line.resize(static_cast<std::size_t>(remaining));
                line.back() = '\n';
            }
            remaining -= line.size();
            chunk += line;
        }
        if (!write_all(fd, chunk))
            return;
    }
}

void write_long_line(int fd, std::uint64_t length) {
    std::string chunk;
    chunk.reserve(kChunkSize);
    for (std::size_t i = 0; i < kChunkSize; ++i)
        chunk.push_back(static_cast<char>('0' + i % 10));
    std::uint64_t remaining = length;
    while (remaining > 0) {
        // Example: a length of 130000 is written as 60000, 60000 and 10000 digits, then the
        // newline.
        const auto part =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining, chunk.size()));
        if (!write_all(fd, std::string_view(chunk).substr(0, part)))
            return;
        remaining -= part;
    }
    write_all(fd, "\n");
}

}  // namespace veltrin::core_standin
