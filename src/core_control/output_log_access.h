#pragma once
// Opening the output log file. It holds whatever the agent core prints (keys it saw in requests
// included), so it is the user's alone; and it sits in a folder other programs can write to, so
// a FIFO or a device in its place must never block or flood the launcher.

#include <filesystem>
#include <optional>
#include <string>

#include "common/unique_fd.h"

namespace veltrin {

// Opens the file for appending, creating it with mode 0600. A file made readable by others in an
// earlier run is tightened to 0600 the first time this run appends. Anything but a regular file
// (after links) gives an empty descriptor, as does any failure.
UniqueFd open_output_log_for_append(const std::filesystem::path& file);
// The same; on failure `failure` says why, in the system's words.
UniqueFd open_output_log_for_append(const std::filesystem::path& file, std::string& failure);

// Why the file cannot be opened for appending, in the system's words; none when it can (it is
// then created, as the first append would).
std::optional<std::string> output_log_append_failure(const std::filesystem::path& file);

// Opens the file for reading the way every file the launcher reads is opened; an empty
// descriptor when it is missing or not a regular file. Its size is not bounded: it is never
// trimmed, and its readers keep memory bounded themselves.
UniqueFd open_output_log_for_reading(const std::filesystem::path& file);

}  // namespace veltrin
