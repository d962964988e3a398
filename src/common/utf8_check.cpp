#include "common/utf8_check.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

#include "common/text.h"

namespace veltrin {

bool is_valid_utf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        // Eight ASCII bytes at a time: nearly every line of the output log is plain ASCII.
        if (length - i >= 8) {
            uint64_t word;
            std::memcpy(&word, s + i, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

bool is_blank_line(std::string_view bytes) {
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80 && byte != ' ' && (byte < '\t' || byte > '\r'))
            return false;
    }
    return is_blank(bytes);
}

}  // namespace veltrin
