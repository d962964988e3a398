// The output log's line parser on arbitrary text, and on the line it writes for what it parsed:
// reading a written line back must give the same entry.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/text.h"
#include "core_control/output_log_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto entry = veltrin::parse_log_file_line(text);
    if (!entry)
        return 0;
    // Only what a writer can produce round-trips: one line, a plain level word and a time stamp
    // without the separators.
    const bool writable =
        entry->message.find('\n') == std::string::npos &&
        entry->timestamp.find(']') == std::string::npos &&
        entry->timestamp.find('[') == std::string::npos && veltrin::lossy_utf8(text) == text &&
        !entry->message.empty() &&
        (entry->level == "info" || entry->level == "warn" || entry->level == "error");
    if (!writable)
        return 0;
    const std::string line = veltrin::format_log_file_line(*entry);
    const auto again = veltrin::parse_log_file_line(line);
    if (!again || again->level != entry->level || again->message != entry->message)
        std::abort();
    return 0;
}
