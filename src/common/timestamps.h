#pragma once
// Dates and times as the launcher writes them: the moment of a save as the configuration file and
// a kept-aside copy show it, and the local time of day of the log list. Reading the agent core's
// time stamps is rfc3339_parse.h.

#include <ctime>
#include <string>

namespace veltrin {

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
