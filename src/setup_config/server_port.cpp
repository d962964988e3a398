#include "setup_config/server_port.h"

namespace veltrin {

uint16_t server_port(const std::optional<ExistingConfig>& view) {
    if (view && view->server.port != 0)
        return view->server.port;
    return kDefaultServerPort;
}

}  // namespace veltrin
