/*
 * Turns raw build-tool output lines into leveled messages and progress events. strip_ansi_codes
 * removes terminal escapes. parse_build_line then trims the line, picks its level and matches
 * status prefixes in a fixed order, updating the atomic counters that the events report. Compiling
 * lines number their progress from a counter, Building lines read the numerator from the progress
 * display, and Finished or "error:" lines end the build.
 */
#include "core_control/build_output_parser.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>

#include "common/text.h"

namespace veltrin {

namespace {

constexpr char kEscape = '\x1b';
constexpr char kBell = '\x07';

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The first run of non-white-space characters, as the tool separates words.
std::string first_word(std::string_view text) {
    // Invalid bytes give a negative c and are kept as part of the word; e.g. "serde v1.0 (x)"
    // gives "serde".
    const std::string rest = trim(text);
    const auto* s = reinterpret_cast<const uint8_t*>(rest.data());
    const auto length = static_cast<int32_t>(rest.size());
    int32_t end = 0;
    while (end < length) {
        int32_t next = end;
        UChar32 c = 0;
        U8_NEXT(s, next, length, c);
        if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE))
            break;
        end = next;
    }
    return rest.substr(0, static_cast<size_t>(end));
}

std::string_view strip_all_prefixes(std::string_view text, std::string_view prefix) {
    while (text.starts_with(prefix))
        text.remove_prefix(prefix.size());
    return text;
}

std::string_view strip_all_suffixes(std::string_view text, std::string_view suffix) {
    while (text.ends_with(suffix))
        text.remove_suffix(suffix.size());
    return text;
}

// An unsigned 32-bit decimal with an optional leading "+"; anything else reads as 0.
uint32_t progress_number(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    uint32_t value = 0;
    // Out-of-range values, stray characters, and an empty or lone "+" all give 0; e.g. "+12" gives
    // 12 and "12a" gives 0.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return 0;
    return value;
}

std::string level_of(std::string_view line) {
    // Only a leading "warning" makes the level warn, while parse_build_line also counts lines that
    // contain "warning[" anywhere.
    if (line.starts_with("error") || contains(line, "error["))
        return "error";
    if (line.starts_with("warning"))
        return "warn";
    return "info";
}

// The progress display "Building [=====>    ] 12/40: name, other…": its numerator and what it
// is working on. None when the line lacks the "]" or the ":" after it.
std::optional<std::pair<uint32_t, std::string>> read_progress_display(std::string_view line) {
    const size_t bar_end = line.find(']');
    if (bar_end == std::string_view::npos)
        return std::nullopt;
    // E.g. "Building [=====>   ] 12/40: name, other…" leaves "12/40: name, other…" after the first
    // "]".
    const std::string after_bar = trim(line.substr(bar_end + 1));
    const size_t colon = after_bar.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    const std::string fraction = trim(std::string_view(after_bar).substr(0, colon));
    const std::string names = trim(std::string_view(after_bar).substr(colon + 1));
    // Trailing ellipses are stripped first and then dots, so "name, other…" becomes "name, other".
    const std::string component =
        trim(strip_all_suffixes(strip_all_suffixes(names, "\u2026"), "."));
    // With no "/", find answers npos and the whole fraction is read as the numerator.
    const std::string numerator = trim(std::string_view(fraction).substr(0, fraction.find('/')));
    return std::pair{progress_number(numerator), component};
}

}  // namespace

std::string strip_ansi_codes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        if (text[i] != kEscape) {
            out.push_back(text[i++]);
            continue;
        }
        if (i + 1 == n)
            break;
        const char kind = text[i + 1];
        size_t at = i + 2;
        if (kind == '[') {
            // A control sequence ends at its first ASCII letter, which is dropped too; with no
            // letter the rest of the text is dropped. E.g. ESC "[1;31m" "error" ESC "[0m" gives
            // "error".
            while (at < n && !is_ascii_letter(text[at]))
                ++at;
            i = at < n ? at + 1 : n;
        } else if (kind == ']') {
            while (at < n && text[at] != kBell && text[at] != kEscape)
                ++at;
            // An unterminated command drops the rest of the text; an ESC that no backslash follows
            // is skipped as the terminator on its own.
            if (at == n)
                i = n;
            else if (text[at] == kEscape && at + 1 < n && text[at + 1] == '\\')
                i = at + 2;
            else
                i = at + 1;
        } else {
            // ESC and the whole character after it, however many bytes that takes.
            const auto* s = reinterpret_cast<const uint8_t*>(text.data());
            auto next = static_cast<int32_t>(i + 1);
            // U8_FWD_1, starting at the byte after ESC, steps over one whole character, so a
            // multi-byte character is not split.
            U8_FWD_1(s, next, static_cast<int32_t>(n));
            i = static_cast<size_t>(next);
        }
    }
    return out;
}

std::optional<ParsedBuildLine> parse_build_line(std::string_view raw_line, BuildCounters& counters,
                                                const std::string& profile) {
    // Cleaning comes first, so escape codes never reach the level check or the prefix matching.
    std::string line = trim(strip_ansi_codes(raw_line));
    if (line.empty())
        return std::nullopt;

    ParsedBuildLine parsed{level_of(line), std::move(line), std::nullopt};
    const std::string_view text = parsed.message;
    // Each event reads the warning and error counts when it is made, after this line's own count
    // has been added.
    auto event = [&](uint32_t compiling, std::string component, bool finished, bool success) {
        return BuildProgress{compiling,
                             std::move(component),
                             counters.warnings.load(),
                             counters.errors.load(),
                             finished,
                             success,
                             profile};
    };

    if (text.starts_with("Compiling ")) {
        // fetch_add answers the old value, so the first Compiling line reports 1.
        const uint32_t count = counters.compiling.fetch_add(1) + 1;
        parsed.progress =
            event(count, first_word(strip_all_prefixes(text, "Compiling ")), false, false);
    } else if (text.starts_with("Building ")) {
        if (auto display = read_progress_display(text))
            parsed.progress = event(display->first, std::move(display->second), false, false);
    } else if (text.starts_with("Finished") || text.starts_with("error:")) {
        // An "error:" line is counted here only, because the error branch below is never reached
        // for it; the failure event then includes it.
        const bool failed = text.starts_with("error:");
        if (failed)
            counters.errors.fetch_add(1);
        parsed.progress = event(counters.compiling.load(), "", true, !failed);
    } else if (text.starts_with("warning") || contains(text, "warning[")) {
        counters.warnings.fetch_add(1);
    } else if (text.starts_with("error") || contains(text, "error[")) {
        // Lines such as "error[E0308]: ..." reach this point: they are counted, but they call for
        // no event.
        counters.errors.fetch_add(1);
    }
    return parsed;
}

}  // namespace veltrin
