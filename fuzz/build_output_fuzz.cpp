// The build tool's standard error on arbitrary bytes, line by line as the reader hands it over
// (replaced invalid UTF-8, no line break). Cleaning leaves no escape and valid UTF-8 behind and
// changes nothing a second time; a kept line is the cleaned, trimmed text; the counts only grow,
// by at most one a line, and every event carries the counts and profile of that moment.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/json_format.h"
#include "common/text.h"
#include "core_control/build_output_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text =
        veltrin::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string profile = "release";
    veltrin::BuildCounters counters;
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);

        const std::string cleaned = veltrin::strip_ansi_codes(line);
        if (cleaned.find('\x1b') != std::string::npos || !veltrin::is_valid_utf8(cleaned) ||
            veltrin::strip_ansi_codes(cleaned) != cleaned)
            std::abort();

        const uint32_t before = counters.compiling + counters.warnings + counters.errors;
        const auto parsed = veltrin::parse_build_line(line, counters, profile);
        const uint32_t after = counters.compiling + counters.warnings + counters.errors;
        if (after < before || after > before + 1)
            std::abort();
        const std::string trimmed = veltrin::trim(cleaned);
        if (!parsed) {
            if (!trimmed.empty() || after != before)
                std::abort();
            continue;
        }
        if (parsed->message != trimmed || parsed->message.empty())
            std::abort();
        if (parsed->level != "error" && parsed->level != "warn" && parsed->level != "info")
            std::abort();
        if (const auto& event = parsed->progress) {
            if (event->profile != profile || event->warnings != counters.warnings ||
                event->errors != counters.errors ||
                !veltrin::is_valid_utf8(event->current_component))
                std::abort();
            if (event->finished && event->compiling != counters.compiling)
                std::abort();
            veltrin::dump(event->to_json());
        }
    }
    return 0;
}
