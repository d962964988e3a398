/*
 * Builds the web interface address from the configured port, reading the configuration afresh on
 * every open.
 */
#include "shell/web_ui.h"

#include "host/app_state.h"
#include "setup_config/server_port.h"
#include "shell/background_opener.h"

namespace veltrin {

std::string web_ui_address(const std::optional<ExistingConfig>& view) {
    return "http://localhost:" + std::to_string(server_port(view));
}

void open_web_ui(const AppState& state) {
    open_url_in_background(web_ui_address(load_existing_config(state.config_path)));
}

}  // namespace veltrin
