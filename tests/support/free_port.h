#pragma once

namespace veltrin {

// A loopback port that was free a moment ago, for a server the test starts.
int free_loopback_port();

}  // namespace veltrin
