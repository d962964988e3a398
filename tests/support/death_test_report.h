#pragma once
// What a death test's child found, for the parent to show.

namespace veltrin::testing {

// A death test's child reports nothing of its own, so its failures go to its error output, which
// the test shows when the child's status is not the expected one. Flushes the error output.
void write_failures_to_stderr();

}  // namespace veltrin::testing
