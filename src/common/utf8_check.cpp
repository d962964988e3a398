#include "common/utf8_check.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

namespace veltrin {

namespace {

constexpr uint64_t kHighBits = 0x8080808080808080ULL;

uint64_t load_word(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

}  // namespace

size_t valid_utf8_length(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t length = bytes.size();
    size_t i = 0;
    while (i < length) {
        // 32 ASCII bytes at a time: nearly all of an output log is plain ASCII, and the compiler
        // turns this into a few vector instructions.
        if (length - i >= 32 && ((load_word(s + i) | load_word(s + i + 8) | load_word(s + i + 16) |
                                  load_word(s + i + 24)) &
                                 kHighBits) == 0) {
            i += 32;
            continue;
        }
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        // ICU's offsets are 32-bit; one sequence never needs more than four bytes of context.
        const size_t window = length - i < 4 ? length - i : 4;
        int32_t offset = 0;
        UChar32 c = 0;
        U8_NEXT(s + i, offset, static_cast<int32_t>(window), c);
        if (c < 0)
            return i;
        i += static_cast<size_t>(offset);
    }
    return length;
}

void append_lossy_utf8(std::string& out, std::string_view bytes) {
    while (!bytes.empty()) {
        const size_t valid = valid_utf8_length(bytes);
        out.append(bytes.substr(0, valid));
        bytes.remove_prefix(valid);
        if (bytes.empty())
            break;
        // U8_NEXT_OR_FFFD consumes exactly one maximal subpart of an ill-formed sequence.
        const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
        const int32_t length = static_cast<int32_t>(bytes.size() < 4 ? bytes.size() : 4);
        int32_t consumed = 0;
        UChar32 c = 0;
        U8_NEXT_OR_FFFD(s, consumed, length, c);
        out.append("\xEF\xBF\xBD");
        bytes.remove_prefix(static_cast<size_t>(consumed));
    }
}

}  // namespace veltrin
