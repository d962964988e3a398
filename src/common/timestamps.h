#pragma once
// Dates and times as the launcher reads and writes them: RFC 3339 as the agent core stamps its
// records, the moment of a save as the configuration file and a kept-aside copy show it, and the
// local time of day of the log list.

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace veltrin {

// Reads `2024-05-01T12:30:00.5+02:00` (T and Z in either case, any number of fraction digits,
// an offset or Z required) and gives the instant in UTC, whole seconds. None for anything else,
// an impossible calendar date or time of day included. A leap second (:60) is accepted only
// where one can fall: the last second of a month in UTC.
std::optional<std::chrono::sys_seconds> parse_rfc3339_utc(std::string_view text);

// The wall clock, read once per save.
timespec current_utc_time();

// RFC 3339 in UTC with the offset written "+00:00"; the fraction takes 3, 6 or 9 digits, the
// fewest that show the clock's value exactly, and is left out when zero.
std::string rfc3339_utc(const timespec& moment);

// "20250102T030405Z": fit for a file name.
std::string compact_utc(const timespec& moment);

// The current local time of day as "%H:%M:%S".
std::string local_time_of_day();

}  // namespace veltrin
