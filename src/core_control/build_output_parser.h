#pragma once
// Reads the build tool's standard-error lines: strips terminal escapes, recognises its status
// lines, keeps the build's counts and says which progress event a line calls for.

#include <optional>
#include <string>
#include <string_view>

#include "core_control/build_progress.h"

namespace veltrin {

// Removes control sequences (ESC "[" ... letter), operating-system commands (ESC "]" ... BEL or
// ESC "\") and any other ESC with the one character after it. Expects valid UTF-8.
std::string strip_ansi_codes(std::string_view text);

// What one line amounts to once it is cleaned.
struct ParsedBuildLine {
    std::string level;                      // "error", "warn" or "info"
    std::string message;                    // the cleaned, trimmed line
    std::optional<BuildProgress> progress;  // the event the line calls for, if any
};

// Cleans and classifies one line of valid UTF-8, updating `counters`; none for a line that is
// blank once cleaned, which changes nothing.
std::optional<ParsedBuildLine> parse_build_line(std::string_view line, BuildCounters& counters,
                                                const std::string& profile);

}  // namespace veltrin
