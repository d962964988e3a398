#pragma once
// Handing the launcher over to the updater, which replaces it with a staged executable.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace veltrin {

// The updater's command line after its program name:
// --pid <pid> --old <launcher> --new <staged> --launch <launcher> --cleanup <staged's folder>,
// the folder being empty when the staged path has none (a bare name, or the root).
std::vector<std::string> updater_arguments(pid_t launcher_pid,
                                           const std::filesystem::path& launcher,
                                           const std::filesystem::path& staged);

// Writes the embedded updater beside the launcher (once per run), starts it without waiting for
// it and ends the process with status 0. Returns only when no updater could be started. Every
// line goes to the process-wide log, whichever check asked for the hand-over.
void spawn_updater_and_exit(const std::filesystem::path& launcher,
                            const std::filesystem::path& staged);

}  // namespace veltrin
