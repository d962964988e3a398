#pragma once
// Ending agent cores that a killed or crashed launcher left behind. A stray is a process running
// exactly the command line this launcher gives its agent core, whose parent is no longer a
// launcher: the orphan has been taken over by pid 1 or by a session's subreaper. A core whose
// parent is a running launcher (another one on the same HOME) is never touched, and neither is any
// other program, such as an editor open on a file named "veltrin".

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace veltrin {

// What the process table says about one process.
struct ProcessInfo {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    std::vector<std::string> command_line;
};

// Reads /proc/<pid>; none when the process is gone or cannot be read.
std::optional<ProcessInfo> read_process_info(pid_t pid);

// Whether `pid` runs the same program file as this process: another launcher.
bool runs_this_program(pid_t pid);

// Whether `process` runs `<program> start --config <config>` under a parent that is no launcher.
bool is_stray_core(const ProcessInfo& process, const std::filesystem::path& program,
                   const std::filesystem::path& config);

// Kills every stray core of this program and configuration, together with its process group, and
// waits a few milliseconds at most for them to end, so that what they held (the web interface's
// port) is free again. Every process is first judged by one small read of its command line, which
// keeps the look through the whole process table short. Every failure is ignored.
void end_stray_cores(const std::filesystem::path& program, const std::filesystem::path& config);

}  // namespace veltrin
