/*
 * Estimates nesting depth in a single pass over the raw text. Strings are jumped over with
 * skip_string and comments up to their newline, so quotes, brackets and dots inside them never
 * count. Each remaining character adjusts the open-bracket count and the count of dots in the key
 * being read, and the largest sum seen is the estimate that toml_nesting_allowed compares with
 * kMaxTomlNesting.
 */
#include "setup_config/toml_nesting.h"

#include <algorithm>

namespace veltrin {

namespace {

bool starts_with_at(std::string_view text, size_t at, std::string_view prefix) {
    return text.substr(at, prefix.size()) == prefix;
}

// The index just past the string that opens at `at`. An unterminated string runs to the end of
// its line (or of the text, when multi-line); the parser rejects it later.
size_t skip_string(std::string_view text, size_t at) {
    // Triple quotes are checked first, since a triple-quoted string also begins like a one-quote
    // string.
    const char quote = text[at];
    const bool basic = quote == '"';
    const std::string_view triple = basic ? "\"\"\"" : "'''";
    if (starts_with_at(text, at, triple)) {
        size_t i = at + 3;
        while (i < text.size()) {
            // Only basic strings have escapes: a backslash skips the next character, so \" does
            // not end the string.
            if (basic && text[i] == '\\') {
                i += 2;
                continue;
            }
            if (starts_with_at(text, i, triple))
                return i + 3;
            ++i;
        }
        return text.size();
    }
    size_t i = at + 1;
    while (i < text.size() && text[i] != '\n') {
        if (basic && text[i] == '\\') {
            i += 2;
            continue;
        }
        if (text[i] == quote)
            return i + 1;
        ++i;
    }
    // A backslash as the last character pushes i two past it, so i is clamped back to the text's
    // length.
    return std::min(i, text.size());
}

}  // namespace

size_t toml_nesting_estimate(std::string_view text) {
    size_t brackets = 0;
    size_t dots = 0;
    size_t deepest = 0;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            i = skip_string(text, i);
            continue;
        }
        if (c == '#') {
            const size_t end = text.find('\n', i);
            i = end == std::string_view::npos ? text.size() : end;
            continue;
        }
        switch (c) {
            case '[':
            case '{':
                ++brackets;
                // A bracket starts a new key or value, so earlier dots stop counting. For example
                // "a.b.c = 1" peaks at 2, and "[x.y]" reaches 1 bracket plus 1 dot, which is also
                // 2.
                dots = 0;
                break;
            case ']':
            case '}':
                // A stray closer cannot wrap the unsigned count below zero.
                if (brackets > 0)
                    --brackets;
                dots = 0;
                break;
            case '.':
                ++dots;
                break;
            case '\n':
            case ',':
            case '=':
                dots = 0;
                break;
            default:
                break;
        }
        deepest = std::max(deepest, brackets + dots);
        ++i;
    }
    return deepest;
}

bool toml_nesting_allowed(std::string_view text) {
    return toml_nesting_estimate(text) <= kMaxTomlNesting;
}

}  // namespace veltrin
