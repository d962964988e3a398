#pragma once

#include <cstdint>
#include <string>

namespace veltrin::core_standin {

struct ServerConfig {
    std::string bind = "127.0.0.1";
    std::uint16_t port = 8765;
};

// Reads `bind` and `port` of the [server] table. A file that cannot be read gives the defaults
// silently, as on a first run; a file or value that is wrong gives a warning line on stderr and
// the default for what could not be used.
ServerConfig read_server_config(const std::string& path);

}  // namespace veltrin::core_standin
