#pragma once
// The process-wide diagnostic log: human-readable lines on standard output with a UTC time
// stamp, the level, the target `veltrin_launcher` and the message.

#include <spdlog/spdlog.h>

#include <optional>
#include <string>
#include <string_view>

namespace veltrin::logging {

// Reads SPDLOG_LEVEL: a plain level ("debug") or directives "level,target=level,...".
// The directive whose target is the longest prefix of `veltrin_launcher` decides; a bare level
// covers every target. None when the text does not parse.
std::optional<spdlog::level::level_enum> parse_filter(std::string_view text);

// Installs the log once, before anything else logs. False when it cannot be installed.
bool install();

// Writes everything still buffered; called before the process ends with _exit.
void flush();

}  // namespace veltrin::logging
