#pragma once
// The agent core's web interface, opened in the user's browser.

#include <optional>
#include <string>

#include "setup_config/existing_config.h"

namespace veltrin {

struct AppState;

// The agent core's web server on the loopback interface, on the port a save keeps in the
// configuration (`view`: the configuration as read, none when there is no readable one).
std::string web_ui_address(const std::optional<ExistingConfig>& view);

// Opens the address with open_url_in_background, so the window and the tray stay responsive
// however long the opener runs. The page command and the tray item both come here.
void open_web_ui(const AppState& state);

}  // namespace veltrin
