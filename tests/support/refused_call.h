#pragma once
// Makes one system call fail, as a kernel without it or a process out of some resource would.

namespace veltrin::testing {

// From now on, in this thread and the threads it starts, system call `number` fails with `error`
// without running. A filter cannot be taken back: call it in a process or thread of the test's
// own. False when the filter could not be installed.
bool refuse_system_call(long number, int error);

}  // namespace veltrin::testing
