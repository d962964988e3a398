#pragma once
// The port the agent core serves its web interface on, as the launcher saves and opens it.

#include <cstdint>
#include <optional>

#include "setup_config/existing_config.h"

namespace veltrin {

// What a fresh configuration gets.
inline constexpr uint16_t kDefaultServerPort = 8765;

// The saved `[server] port` when there is a readable configuration that sets one (not 0), else
// the default. A save keeps this port and Open Web UI opens it, so the two always agree.
uint16_t server_port(const std::optional<ExistingConfig>& view);

}  // namespace veltrin
