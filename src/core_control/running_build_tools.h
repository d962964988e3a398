#pragma once
// The build tools' process groups, so that Exit ends them as it ends the agent core: each tool
// leads a process group of its own, and ending that group ends whatever the tool started too.
//
// A tool stays here until its worker reaps it, and after that for as long as something it started
// is left in its group: a finished build's background process ends at Exit too, and the group is
// given up as soon as that process has ended by itself. The group's guard
// (a member) keeps its id from being handed to anyone else, which makes signalling the group
// safe for as long as the entry exists.

#include <memory>

namespace veltrin {

class ChildProcess;

// Registers a tool that has just been spawned.
void track_build_tool(std::shared_ptr<ChildProcess> tool);

// Reaps a tool whose end is already known (ChildProcess::wait_until_ended), and forgets it once
// its group holds nothing besides the guard: at once, or when the last process the tool left
// running has ended.
void reap_build_tool(const std::shared_ptr<ChildProcess>& tool);

// Kills the process group of every registered tool, running or finished; failures are ignored.
// Never waits.
void end_build_tools();

}  // namespace veltrin
