#pragma once
// Reading RFC 3339 time stamps as the agent core writes them into its records.

#include <chrono>
#include <optional>
#include <string_view>

namespace veltrin {

// Reads `2024-05-01T12:30:00.5+02:00` (T and Z in either case, any number of fraction digits,
// an offset or Z required) and gives the instant in UTC, whole seconds. None for anything else,
// an impossible calendar date or time of day included. A leap second (:60) is accepted only
// where one can fall: the last second of a month in UTC.
std::optional<std::chrono::sys_seconds> parse_rfc3339_utc(std::string_view text);

}  // namespace veltrin
