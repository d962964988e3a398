#pragma once
// Shared pieces of the agent core control tests: temporary folders and HOME, files, a recording
// application host, free ports and the fake pkill.

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/app_state.h"
#include "host/application.h"
#include "support/free_port.h"
#include "support/recording_application.h"
#include "support/temp_home.h"

namespace veltrin::testing {

using test_support::RecordingApplication;
using test_support::ScopedEnv;
using test_support::TempDir;
using veltrin::read_file;
using veltrin::write_file;

std::vector<std::string> read_lines(const std::filesystem::path& path);

using veltrin::free_loopback_port;

// A configuration with which setup counts as done and the stand-in serves on a free port.
void write_ready_config(const std::filesystem::path& config_path);

// An executable `pkill` in `bin` that appends each of its arguments, one per line, to
// `bin/pkill.args` instead of ending anything.
void install_fake_pkill(const std::filesystem::path& bin);

// The stand-in agent core built with the tests, when there is one.
std::optional<std::filesystem::path> core_standin_path();

// Whether the whole of `text` matches a POSIX extended regular expression.
bool matches_pattern(const std::string& text, const std::string& pattern);

// Whether a process with this id exists at all (a zombie counts).
bool process_exists(pid_t pid);

}  // namespace veltrin::testing
