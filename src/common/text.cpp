/*
 * UTF-8 text helpers built on ICU's byte-level macros and its case mapping. lossy_utf8 copies
 * well-formed characters and puts U+FFFD in place of each ill-formed subpart, and path_to_text
 * runs a path's native bytes through it. trim steps code point by code point from both ends by the
 * White_Space property, and is_blank and is_blank_line are built on it. is_blank_line answers
 * false for visible ASCII before any copy is made. Case mapping goes through an ICU UnicodeString
 * in the root locale, and is_valid_utf8 stops at the first ill-formed sequence.
 */
#include "common/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

namespace veltrin {

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const int32_t length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        if (s[i] < 0x80) {
            out.push_back(static_cast<char>(s[i++]));
            continue;
        }
        const int32_t start = i;
        UChar32 c = 0;
        // U8_NEXT_OR_FFFD consumes exactly one maximal subpart of an ill-formed sequence.
        U8_NEXT_OR_FFFD(s, i, length, c);
        // A result of 0xFFFD is either an ill-formed subpart or a real U+FFFD in the input; only
        // the three bytes EF BF BD are a real one, and they are copied as they are, so both cases
        // write the same bytes.
        if (c == 0xFFFD &&
            !(i - start == 3 && s[start] == 0xEF && s[start + 1] == 0xBF && s[start + 2] == 0xBD)) {
            out.append("\xEF\xBF\xBD");
        } else {
            out.append(bytes.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
        }
    }
    return out;
}

std::string path_to_text(const std::filesystem::path& path) {
    return lossy_utf8(path.native());
}

namespace {

bool white_space_at(const uint8_t* s, int32_t& i, int32_t length) {
    UChar32 c = 0;
    // Advances i past one code point; an ill-formed sequence gives a negative c and counts as not
    // white space, which stops the trimming.
    U8_NEXT(s, i, length, c);
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

}  // namespace

std::string trim(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        if (!white_space_at(s, next, length)) {
            break;
        }
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c = 0;
        // U8_PREV is bounded by begin, so the backward scan never steps into characters the
        // forward scan already removed; for text that is all white space, begin reaches length and
        // this loop does not run.
        U8_PREV(s, begin, previous, c);
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
            break;
        }
        end = previous;
    }
    return std::string(text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

bool is_blank(std::string_view text) {
    return trim(text).empty();
}

bool is_blank_line(std::string_view bytes) {
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Space and bytes 9 to 13 are the ASCII white space; any other ASCII byte answers false
        // here without trim's copy, e.g. "  x" stops at the 'x'.
        if (byte < 0x80 && byte != ' ' && (byte < '\t' || byte > '\r'))
            return false;
    }
    return is_blank(bytes);
}

namespace {

std::string map_case(std::string_view text, bool lower) {
    // The root locale keeps results the same under any user locale, e.g. no Turkish dotless i;
    // full mapping may change the length, e.g. "ß" uppercases to "SS".
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (lower) {
        unicode.toLower(icu::Locale::getRoot());
    } else {
        unicode.toUpper(icu::Locale::getRoot());
    }
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

}  // namespace

std::string to_lower(std::string_view text) {
    return map_case(text, true);
}
std::string to_upper(std::string_view text) {
    return map_case(text, false);
}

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

}  // namespace veltrin
