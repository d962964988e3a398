#include "common/utf8_check.h"

#include <unicode/utf8.h>

#include <bit>
#include <cstdint>
#include <cstring>

namespace veltrin {

namespace {

constexpr uint64_t kHighBits = 0x8080808080808080ULL;
// The first byte of a word loaded from memory is its lowest.
static_assert(std::endian::native == std::endian::little);

uint64_t load_word(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// How many bytes from the start are ASCII: 32 at a time while they all are, then 8 at a time, and
// the first byte that is not is found within its word without a loop.
size_t ascii_run_length(const uint8_t* s, size_t length) {
    size_t i = 0;
    while (length - i >= 32 && ((load_word(s + i) | load_word(s + i + 8) | load_word(s + i + 16) |
                                 load_word(s + i + 24)) &
                                kHighBits) == 0)
        i += 32;
    for (; length - i >= 8; i += 8) {
        const uint64_t high = load_word(s + i) & kHighBits;
        if (high != 0)
            return i + static_cast<size_t>(std::countr_zero(high)) / 8;
    }
    while (i < length && s[i] < 0x80)
        ++i;
    return i;
}

}  // namespace

size_t valid_utf8_length(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t length = bytes.size();
    size_t i = 0;
    while (true) {
        // Nearly all of an output log is plain ASCII, checked many bytes at a time.
        i += ascii_run_length(s + i, length - i);
        if (i == length)
            return length;
        // ICU's offsets are 32-bit; one sequence never needs more than four bytes of context.
        const size_t window = length - i < 4 ? length - i : 4;
        int32_t offset = 0;
        UChar32 c = 0;
        U8_NEXT(s + i, offset, static_cast<int32_t>(window), c);
        if (c < 0)
            return i;
        i += static_cast<size_t>(offset);
    }
}

size_t write_lossy_utf8(std::string_view bytes, char* out) {
    if (bytes.empty())
        return 0;
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t length = bytes.size();
    char* at = out;
    size_t i = 0;
    while (true) {
        const size_t run = ascii_run_length(s + i, length - i);
        std::memcpy(at, s + i, run);
        at += run;
        i += run;
        if (i == length)
            return static_cast<size_t>(at - out);
        // U8_NEXT consumes one whole character, or exactly one maximal subpart of an ill-formed
        // sequence, which becomes one U+FFFD.
        const size_t window = length - i < 4 ? length - i : 4;
        int32_t offset = 0;
        UChar32 c = 0;
        U8_NEXT(s + i, offset, static_cast<int32_t>(window), c);
        if (c < 0) {
            std::memcpy(at, "\xEF\xBF\xBD", 3);
            at += 3;
        } else {
            std::memcpy(at, s + i, static_cast<size_t>(offset));
            at += offset;
        }
        i += static_cast<size_t>(offset);
    }
}

}  // namespace veltrin
