#pragma once
// The agent core's source build tool and how a developer build runs it.

#include <filesystem>
#include <string>

#include "platform/child_process.h"

namespace veltrin {

// The tool's program name, looked up on PATH.
std::string build_tool_program();

// `<tool> build`, plus `--release` for every profile but exactly "debug", run in the checkout's
// top folder with both output streams piped and the tool's progress display forced on (although
// its output is no terminal), 60 columns wide and without colour. The tool leads a process group of
// its own and ends with the launcher.
SpawnRequest build_tool_request(const std::string& profile,
                                const std::filesystem::path& working_directory);

}  // namespace veltrin
