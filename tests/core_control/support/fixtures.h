#pragma once
// Shared pieces of the agent core control tests: temporary folders and HOME, files, a recording
// application host.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/app_state.h"
#include "host/application.h"
#include "support/recording_application.h"
#include "support/temp_home.h"

namespace veltrin::testing {

using test_support::RecordingApplication;
using test_support::ScopedEnv;
using test_support::TempDir;
using veltrin::read_file;
using veltrin::write_file;

std::vector<std::string> read_lines(const std::filesystem::path& path);

// The output log's lines without their time stamps: "[LEVEL] message".
std::vector<std::string> file_levels_and_messages(const std::filesystem::path& file);

// The log list's entries as "level message".
std::vector<std::string> list_levels_and_messages(const AppState& state);

// A configuration with which setup counts as done and the stand-in serves on `port`. By default
// that is 0: the stand-in then binds a port the kernel picks and names it in its "Listening on"
// line, so cores of tests that run at once never meet on a port.
void write_ready_config(const std::filesystem::path& config_path, uint16_t port = 0);

// The stand-in agent core built with the tests, when there is one.
std::optional<std::filesystem::path> core_standin_path();

// Whether the whole of `text` matches a POSIX extended regular expression.
bool matches_pattern(const std::string& text, const std::string& pattern);

// Whether a process with this id exists at all (a zombie counts).
bool process_exists(pid_t pid);

}  // namespace veltrin::testing
