/*
 * Reads the clocks and formats moments as UTC text: strftime fills fixed buffers from broken-down
 * fields that the reentrant gmtime_r and localtime_r provide.
 */
#include "common/timestamps.h"

#include <cstdio>

namespace veltrin {

namespace {

std::tm utc_fields(const timespec& moment) {
    std::tm fields{};
    gmtime_r(&moment.tv_sec, &fields);
    return fields;
}

}  // namespace

timespec current_utc_time() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

std::string rfc3339_utc(const timespec& moment) {
    const std::tm fields = utc_fields(moment);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &fields);
    std::string text = buffer;
    const long nanos = moment.tv_nsec;
    // The millisecond test comes first, so the shortest exact fraction wins: 500000000 ns gives
    // ".500", 123456000 gives ".123456" and 1 gives ".000000001".
    if (nanos % 1000000 == 0 && nanos != 0)
        std::snprintf(buffer, sizeof buffer, ".%03ld", nanos / 1000000);
    else if (nanos % 1000 == 0 && nanos != 0)
        std::snprintf(buffer, sizeof buffer, ".%06ld", nanos / 1000);
    else if (nanos != 0)
        std::snprintf(buffer, sizeof buffer, ".%09ld", nanos);
    else
        buffer[0] = '\0';
    text += buffer;
    text += "+00:00";
    return text;
}

std::string compact_utc(const timespec& moment) {
    const std::tm fields = utc_fields(moment);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &fields);
    return buffer;
}

std::string local_time_of_day() {
    // Reads its own clock in the local time zone rather than taking a given moment.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[16];
    std::strftime(buffer, sizeof buffer, "%H:%M:%S", &local);
    return buffer;
}

}  // namespace veltrin
