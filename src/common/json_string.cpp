/*
 * Appends a string to JSON output as a quoted literal, escaping only quotes, backslashes and bytes
 * below 0x20 and copying every other byte unchanged. The scan tests eight bytes per step with word
 * arithmetic, skips runs of plain bytes quickly, and copies each plain run in one append from
 * plain_from up to the byte that needs escaping.
 */
#include "common/json_string.h"

#include <cstdint>
#include <cstring>

namespace veltrin {

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

bool has_zero_byte(uint64_t word) {
    // Nonzero exactly when some byte of word is zero; XOR with a repeated byte first turns matches
    // of that byte into zeros, as needs_escape does for quote and backslash.
    return ((word - kOnes) & ~word & kHighBits) != 0;
}

// Whether any of these eight bytes needs escaping: a control character, a quote or a backslash.
// Bytes of 0x80 and above never do (the text is UTF-8 already).
bool needs_escape(const char* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    // The same trick with 0x20 in every byte: nonzero when some byte is below a space, while bytes
    // with the high bit set are masked out by ~word.
    const uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighBits;
    return below_space != 0 || has_zero_byte(word ^ (kOnes * '"')) ||
           has_zero_byte(word ^ (kOnes * '\\'));
}

}  // namespace

void append_json_string(std::string& out, std::string_view utf8) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.reserve(out.size() + utf8.size() + 2);
    out += '"';
    size_t plain_from = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        // Eight plain bytes at a time: log messages rarely hold anything to escape.
        while (i + 32 <= utf8.size() &&
               !(needs_escape(utf8.data() + i) | needs_escape(utf8.data() + i + 8) |
                 needs_escape(utf8.data() + i + 16) | needs_escape(utf8.data() + i + 24)))
            i += 32;
        while (i + 8 <= utf8.size() && !needs_escape(utf8.data() + i))
            i += 8;
        if (i >= utf8.size())
            break;
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        // Flushes the plain run before this byte: for "a\"b" at i = 1 it appends "a" and sets
        // plain_from to 2, and the final "b" goes out after the loop.
        out.append(utf8, plain_from, i - plain_from);
        plain_from = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
                break;
        }
    }
    out.append(utf8, plain_from, utf8.size() - plain_from);
    out += '"';
}

}  // namespace veltrin
