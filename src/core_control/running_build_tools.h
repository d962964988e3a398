#pragma once
// The build tools that run now, so that Exit ends them as it ends the agent core: each tool leads
// a process group of its own, and ending that group ends whatever the tool started too.
//
// A tool stays here, ended but unreaped, until its worker reaps it: an unreaped child keeps its
// pid, and so its group's id, from being handed to anyone else, which makes signalling the group
// safe for as long as the entry exists.

#include <memory>

namespace veltrin {

class ChildProcess;

// Registers a tool that has just been spawned.
void track_build_tool(std::shared_ptr<ChildProcess> tool);

// Reaps a tool whose end is already known (ChildProcess::wait_until_ended) and forgets it.
void reap_build_tool(const std::shared_ptr<ChildProcess>& tool);

// Kills the process group of every registered tool; failures are ignored. Never waits.
void end_build_tools();

}  // namespace veltrin
