#pragma once

#include <string>

namespace veltrin::core_standin {

// Prints the start line, then answers every HTTP request on the configured address with a small
// page and one output line per request, until the process is killed. When the address cannot be
// taken it says so on stderr and waits to be killed, as a core that lost its port would.
[[noreturn]] void serve(const std::string& config_path);

}  // namespace veltrin::core_standin
